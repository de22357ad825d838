#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orvik {

// The status colour of a source: what its alarms, faults and silence say, in the order the display
// and the text outputs know them.
enum class StatusColour {
  Grey,     // rotor or self-test fault, data lost, not yet evaluated
  Green,    // data arriving, no alarm
  Yellow,   // high field alarm
  Red,      // very high field alarm
  Cyan,     // delta alarm
  Magenta,  // lightning alarm
};

// A status colour as it is painted (0xRRGGBB) and as text outputs name it, with what it says about
// the source.
struct StatusColourWords {
  StatusColour colour;
  std::uint32_t rgb;
  std::string_view name;
  std::string_view meaning;
};

inline constexpr std::array kStatusColourWords{
    StatusColourWords{StatusColour::Grey, 0x808080, "grey", "fault or no data"},
    StatusColourWords{StatusColour::Green, 0x00FF00, "green", "normal"},
    StatusColourWords{StatusColour::Yellow, 0xFFFF00, "yellow", "high field alarm"},
    StatusColourWords{StatusColour::Red, 0xFF0000, "red", "very high field alarm"},
    StatusColourWords{StatusColour::Cyan, 0x00FFFF, "cyan", "delta alarm"},
    StatusColourWords{StatusColour::Magenta, 0xFF00FF, "magenta", "lightning alarm"},
};

constexpr const StatusColourWords& WordsOf(StatusColour colour) {
  return kStatusColourWords.at(static_cast<std::size_t>(colour));
}

static_assert([] {
  for (std::size_t i = 0; i < kStatusColourWords.size(); ++i) {
    if (static_cast<std::size_t>(kStatusColourWords.at(i).colour) != i) return false;
  }
  return true;
}());

}  // namespace orvik
