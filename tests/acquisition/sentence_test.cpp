#include "acquisition/sentence.h"

#include <gtest/gtest.h>

#include <string>

namespace orvik {
namespace {

TEST(Sentence, ChecksumOfTheKnownSentences) {
  EXPECT_EQ(sentence::Checksum("$+01.23,0*"), 0xC9);
  EXPECT_EQ(sentence::Checksum("$-12.50,1*"), 0xCE);
}

TEST(Sentence, StructureCheck) {
  struct Case {
    const char* legend;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"good", "$+01.23,0*C9\r\n", true},
      {"negative, status 1", "$-12.50,1*CE\r\n", true},
      {"status 2", "$+00.00,2*C8\r\n", true},
      {"no final LF", "$+01.23,0*C9\r", false},
      {"lower-case checksum", "$+01.23,0*c9\r\n", false},
      {"status 3", "$+01.23,3*CC\r\n", false},
      {"byte after LF", "$+01.23,0*C9\r\nx", false},
      {"no sign", "$ 01.23,0*C9\r\n", false},
      {"LF before CR", "$+01.23,0*C9\n\r", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sentence::HasValidStructure(c.text), c.valid) << c.legend;
}

TEST(Sentence, ChecksumComparisonIgnoresCase) {
  EXPECT_TRUE(sentence::ChecksumMatches("$+01.23,0*C9\r\n"));
  EXPECT_TRUE(sentence::ChecksumMatches("$+01.23,0*c9\r\n"));
  EXPECT_FALSE(sentence::ChecksumMatches("$+01.23,0*C8\r\n"));
  EXPECT_FALSE(sentence::ChecksumMatches("$+01.23,0*G9\r\n"));
}

TEST(Sentence, DecodeAndEncodeAgree) {
  const sentence::Reading r = sentence::Decode("$-12.50,1*CE\r\n");
  EXPECT_DOUBLE_EQ(r.raw, -12.5);
  EXPECT_EQ(r.status, 1);

  for (const double raw : {1.23, -12.5, 0.0, 99.99, -99.99, 0.004, -0.004, 5.556}) {
    for (int status = 0; status <= 2; ++status) {
      const auto s = sentence::Encode(raw, status);
      const std::string_view text(s.data(), s.size());
      ASSERT_TRUE(sentence::HasValidStructure(text)) << text;
      ASSERT_TRUE(sentence::ChecksumMatches(text)) << text;
      const sentence::Reading back = sentence::Decode(text);
      EXPECT_NEAR(back.raw, raw, 0.005) << text;
      EXPECT_EQ(back.status, status);
    }
  }
  EXPECT_EQ(std::string(sentence::Encode(1.23, 0).data(), 14), "$+01.23,0*C9\r\n");
  EXPECT_EQ(std::string(sentence::Encode(250.0, 0).data(), 6), "$+99.9");
  EXPECT_FALSE(sentence::HasValidStructure(std::string_view(sentence::Encode(1.0, 3).data(), 14)));
}

}  // namespace
}  // namespace orvik
