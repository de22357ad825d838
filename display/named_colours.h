#pragma once

#include <cstdint>

// The colours of the display as 24-bit RGB, 0xRRGGBB. The status colours of a source are among
// them: green normal, yellow high field, red very high field, cyan delta, magenta lightning, grey
// fault or no data.
namespace orvik::colours {

inline constexpr std::uint32_t kBlack = 0x000000;
inline constexpr std::uint32_t kWhite = 0xFFFFFF;
inline constexpr std::uint32_t kGrey = 0x808080;
inline constexpr std::uint32_t kLightGrey = 0xC0C0C0;
inline constexpr std::uint32_t kGreen = 0x00FF00;
inline constexpr std::uint32_t kYellow = 0xFFFF00;
inline constexpr std::uint32_t kRed = 0xFF0000;
inline constexpr std::uint32_t kCyan = 0x00FFFF;
inline constexpr std::uint32_t kMagenta = 0xFF00FF;
inline constexpr std::uint32_t kAzure = 0x0080FF;

}  // namespace orvik::colours
