#include "acquisition/sentence_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "acquisition/sentence.h"

namespace orvik {
namespace {

std::string Sentence(double raw, int status = 0) {
  const auto s = sentence::Encode(raw, status);
  return {s.data(), s.size()};
}

const LocalTime kTime{2013, 7, 4, 14, 3, 7, 250};

TEST(ParseSentence, AcceptedSentenceGivesTheTypedReading) {
  struct Case {
    std::string text;
    double value;
    const char* shown;
    int status;
    bool rotorFault, selfTestFault;
  };
  const Case cases[] = {
      {"$+01.23,0*C9\r\n", 6.15, "+6.15", 0, false, false},
      {"$-12.50,1*CE\r\n", -62.5, "-62.50", 1, true, false},
      {Sentence(0.1, 2), 0.5, "+0.50", 2, false, true},
      {Sentence(20.0), 99.99, "+99.99", 0, false, false},
  };
  for (const Case& c : cases) {
    const ParsedSentence parsed = ParseSentence(c.text, kTime);
    const auto* reading = std::get_if<Reading>(&parsed);
    ASSERT_NE(reading, nullptr) << c.text;
    EXPECT_DOUBLE_EQ(reading->value, c.value);
    EXPECT_EQ(reading->text.View(), c.shown);
    EXPECT_EQ(reading->status, c.status);
    EXPECT_EQ(reading->RotorFault(), c.rotorFault);
    EXPECT_EQ(reading->SelfTestFault(), c.selfTestFault);
    EXPECT_EQ(reading->time.millisecond, 250);
  }
}

TEST(ParseSentence, RefusedSentenceSaysWhyAndKeepsTheTextItWasGiven) {
  struct Case {
    std::string text;
    Rejection::Reason reason;
  };
  const Case cases[] = {
      {"$+01.23,0*C8\r\n", Rejection::Reason::Checksum},
      {"$+01.23;0*C9\r\n", Rejection::Reason::Structure},
      {"$+01.23,3*CC\r\n", Rejection::Reason::Structure},
      {"$+01.23,0*c9\r\n", Rejection::Reason::Structure},
      {"", Rejection::Reason::Structure},
  };
  for (const Case& c : cases) {
    const ParsedSentence parsed = ParseSentence(c.text, kTime);
    const auto* rejection = std::get_if<Rejection>(&parsed);
    ASSERT_NE(rejection, nullptr) << c.text;
    EXPECT_EQ(rejection->reason, c.reason) << c.text;
    EXPECT_EQ(rejection->text.data(), c.text.data()) << "the text given, not a copy";
  }
}

TEST(DisplayCycleCounter, EveryTenthSentenceIsADisplayCycleAfterEachRestart) {
  DisplayCycleCounter counter;
  std::string cycles;
  for (int i = 0; i < 25; ++i) cycles += counter.Step() ? 'x' : '.';
  counter.Restart();
  for (int i = 0; i < 10; ++i) cycles += counter.Step() ? 'x' : '.';
  const std::string nine(9, '.');
  EXPECT_EQ(cycles, nine + "x" + nine + "x....." + nine + "x");
}

}  // namespace
}  // namespace orvik
