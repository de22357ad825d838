// Feeds arbitrary bytes to the sentence parser: the first byte chooses the options of the source
// (see ParserWorld::ApplyOptions), the rest is the text handed to the pipeline.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/parser_world.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orvik::fuzz::ParserWorld world;
  if (size == 0) return 0;
  world.ApplyOptions(data[0]);
  world.Parse(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  world.Tidy();
  return 0;
}
