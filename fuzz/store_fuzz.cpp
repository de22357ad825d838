// Feeds arbitrary bytes as the settings store file, UTF-16 exports included, through the decoding
// step and the parser: neither may crash, and a file that parses must write out as text that
// parses back to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "settings/store_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (!orvik::store_text::DecodeFile(bytes, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const std::optional<orvik::KeyTree> tree = orvik::store_text::Parse(bytes, &error);
  if (!tree) return 0;
  const std::string text = orvik::store_text::Serialize(*tree);
  const std::optional<orvik::KeyTree> back = orvik::store_text::Parse(text, &error);
  if (!back || orvik::store_text::Serialize(*back) != text) std::abort();
  return 0;
}
