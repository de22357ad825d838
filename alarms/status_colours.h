#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The status colours of a source as the status colour notification carries them: 24-bit values laid
// out 0x00BBGGRR (blue in the high byte, red in the low one).
namespace orvik::status_colour {

inline constexpr std::int32_t kGrey = 0x808080;     // rotor or self-test fault, data lost
inline constexpr std::int32_t kGreen = 0x00FF00;    // data arriving, no alarm
inline constexpr std::int32_t kYellow = 0x00FFFF;   // high field alarm
inline constexpr std::int32_t kRed = 0x0000FF;      // very high field alarm
inline constexpr std::int32_t kCyan = 0xFFFF00;     // delta alarm
inline constexpr std::int32_t kMagenta = 0xFF00FF;  // lightning alarm

// A status colour as text outputs name it, and what it says about the source.
struct Words {
  std::int32_t colour;
  std::string_view name;
  std::string_view meaning;
};

inline constexpr std::array kWords{
    Words{kGreen, "green", "normal"},
    Words{kYellow, "yellow", "high field alarm"},
    Words{kRed, "red", "very high field alarm"},
    Words{kCyan, "cyan", "delta alarm"},
    Words{kMagenta, "magenta", "lightning alarm"},
    Words{kGrey, "grey", "fault or no data"},
};

// The words of a status colour; none for a value that is no status colour.
constexpr std::optional<Words> WordsOf(std::int32_t colour) {
  for (const Words& words : kWords) {
    if (words.colour == colour) return words;
  }
  return std::nullopt;
}

}  // namespace orvik::status_colour
