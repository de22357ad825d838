#include "acquisition/sentence_cutter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik {
namespace {

// Records the cutter's calls as one line each; Parse accepts exactly the 14-byte pieces that
// start with "$+" (enough to tell broken pieces from good ones here).
struct RecordingSink final : SentenceCutter::Sink {
  void Forward(std::string_view piece) override { calls.push_back("F:" + std::string(piece)); }
  bool Parse(std::string_view piece) override {
    calls.push_back("P:" + std::string(piece));
    return piece.size() == 14 && piece.starts_with("$+");
  }
  void Dropped(std::size_t n) override { calls.push_back("D:" + std::to_string(n)); }
  std::vector<std::string> calls;
};

const std::string kA = "$+01.23,0*C9\r\n";
const std::string kB = "$-12.50,1*CE\r\n";

TEST(SentenceCutter, CutsAtEveryDollarAndSkipsAfterABrokenPiece) {
  struct Case {
    const char* legend;
    std::string stream;
    std::vector<std::string> calls;
  };
  const std::string kA2 = "$+02.00,0*C5\r\n";
  const Case cases[] = {
      {"starts mid-sentence: the partial piece is forwarded, not parsed",
       "23,0*C9\r\n" + kA + kA2 + "$",
       {"F:23,0*C9\r\n", "F:" + kA, "P:" + kA, "F:" + kA2, "P:" + kA2}},
      {"starts at $: an empty first piece, forwarded and skipped",
       kA + kA2 + "$",
       {"F:", "F:" + kA, "P:" + kA, "F:" + kA2, "P:" + kA2}},
      {"noise after a sentence breaks it and costs the one after",
       kA + "xx" + kA2 + kA + kB + "$",
       {"F:", "F:" + kA + "xx", "P:" + kA + "xx", "F:" + kA2, "F:" + kA, "P:" + kA, "F:" + kB, "P:" + kB}},
      {"the newest sentence waits for its successor", "junk" + kA, {"F:junk"}},
  };
  for (const Case& c : cases) {
    SentenceCutter cutter;
    RecordingSink sink;
    // Fed in awkward slices, as reads deliver them.
    for (std::size_t i = 0; i < c.stream.size(); i += 5) cutter.Feed(std::string_view(c.stream).substr(i, 5), sink);
    EXPECT_EQ(sink.calls, c.calls) << c.legend;
  }
}

TEST(SentenceCutter, PendingHoldsTheUnfinishedSentence) {
  SentenceCutter cutter;
  RecordingSink sink;
  cutter.Feed("$" + kA, sink);
  EXPECT_EQ(cutter.Pending(), kA);
}

TEST(SentenceCutter, AnOverlongPieceIsDroppedWithoutOverrunningTheBuffer) {
  SentenceCutter cutter;
  RecordingSink sink;
  const std::string garbage(5000, 'g');
  cutter.Feed(kA + garbage + kB + kA + kA + "$", sink);
  // kA is held when the garbage arrives, so the dropped bytes are kA's 14 and the 5000.
  const std::vector<std::string> expected = {"F:", "D:5014", "F:" + kB, "F:" + kA, "P:" + kA, "F:" + kA, "P:" + kA};
  EXPECT_EQ(sink.calls, expected);
  EXPECT_LE(cutter.Pending().size(), SentenceCutter::kBufferSize);
}

TEST(SentenceCutter, StreamFramingEndsAWholeSentenceAtOnceAndParsesEveryPiece) {
  struct Case {
    const char* legend;
    std::string stream;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"aligned: each sentence as it completes, none skipped", kA + kB, {"F:" + kA, "P:" + kA, "F:" + kB, "P:" + kB}},
      {"a broken piece costs only itself",
       "xx" + kA + "\r\n" + kB,
       {"F:xx", "P:xx", "F:" + kA, "P:" + kA, "F:\r\n", "P:\r\n", "F:" + kB, "P:" + kB}},
      {"a partial sentence waits", kA + "$+01", {"F:" + kA, "P:" + kA}},
  };
  for (const Case& c : cases) {
    SentenceCutter cutter(SentenceCutter::Framing::Stream);
    RecordingSink sink;
    for (std::size_t i = 0; i < c.stream.size(); i += 5) cutter.Feed(std::string_view(c.stream).substr(i, 5), sink);
    EXPECT_EQ(sink.calls, c.calls) << c.legend;
  }

  // Reset forgets the partial sentence of a connection that ended.
  SentenceCutter cutter(SentenceCutter::Framing::Stream);
  RecordingSink sink;
  cutter.Feed("$+01.2", sink);
  cutter.Reset();
  cutter.Feed(kB, sink);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"F:" + kB, "P:" + kB}));
}

}  // namespace
}  // namespace orvik
