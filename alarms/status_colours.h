#pragma once

#include <cstdint>

// The status colours of a source as the status colour notification carries them: 24-bit values laid
// out 0x00BBGGRR (blue in the high byte, red in the low one).
namespace orvik::status_colour {

inline constexpr std::int32_t kGrey = 0x808080;     // rotor or self-test fault, data lost
inline constexpr std::int32_t kGreen = 0x00FF00;    // data arriving, no alarm
inline constexpr std::int32_t kYellow = 0x00FFFF;   // high field alarm
inline constexpr std::int32_t kRed = 0x0000FF;      // very high field alarm
inline constexpr std::int32_t kCyan = 0xFFFF00;     // delta alarm
inline constexpr std::int32_t kMagenta = 0xFF00FF;  // lightning alarm

}  // namespace orvik::status_colour
