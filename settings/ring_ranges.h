#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace orvik {

// The most rings a lightning display draws.
inline constexpr int kMaxRings = 32;

// The ring distances of a "Ring Ranges" text: split at "," (empty pieces skipped), each piece read
// as a decimal number (leading blanks skipped, the number ends at the first character that cannot
// continue it, nothing readable gives 0), in text order, at most maxCount of them.
std::vector<double> RingDistances(std::string_view ringRanges, std::size_t maxCount = kMaxRings);

}  // namespace orvik
