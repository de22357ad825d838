// Feeds arbitrary bytes as a stream through the readers' sentence cutter to the parser, in both of
// its framings (a device's, a network peer's): the first byte chooses the options of the source
// (see ParserWorld::ApplyOptions) and the size of the chunks the stream arrives in; the rest is the
// stream. Every byte must come out forwarded, dropped or still pending, and no piece may exceed the
// cutter's buffer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "acquisition/sentence_cutter.h"
#include "fuzz/parser_world.h"

namespace {

class ParsingSink final : public orvik::SentenceCutter::Sink {
 public:
  explicit ParsingSink(orvik::fuzz::ParserWorld& world) : world_(world) {}
  void Forward(std::string_view piece) override {
    if (piece.size() > orvik::SentenceCutter::kBufferSize) std::abort();
    forwarded += piece.size();
  }
  bool Parse(std::string_view piece) override { return world_.Parse(piece); }
  void Dropped(std::size_t byteCount) override { dropped += byteCount; }

  std::size_t forwarded = 0;
  std::size_t dropped = 0;

 private:
  orvik::fuzz::ParserWorld& world_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orvik::fuzz::ParserWorld world;
  if (size == 0) return 0;
  world.ApplyOptions(data[0]);
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t chunk = 1 + (data[0] >> 4U) * 5U;

  for (const auto framing : {orvik::SentenceCutter::Framing::Device, orvik::SentenceCutter::Framing::Stream}) {
    orvik::SentenceCutter cutter(framing);
    ParsingSink sink(world);
    for (std::size_t at = 0; at < stream.size(); at += chunk) cutter.Feed(stream.substr(at, chunk), sink);
    if (sink.forwarded + sink.dropped + cutter.Pending().size() != stream.size()) std::abort();
  }
  world.Tidy();
  return 0;
}
