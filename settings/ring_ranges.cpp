#include "settings/ring_ranges.h"

#include <charconv>
#include <system_error>

namespace orvik {

std::vector<double> RingDistances(std::string_view ringRanges, std::size_t maxCount) {
  std::vector<double> rings;
  while (rings.size() < maxCount) {
    const std::size_t comma = ringRanges.find(',');
    std::string_view piece = ringRanges.substr(0, comma);
    if (!piece.empty()) {
      while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
      // from_chars takes no "+" sign; a "+" followed by a "-" is not a number.
      if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
        if (!piece.empty() && piece.front() == '-') piece = {};
      }
      double value = 0;
      const auto result = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      rings.push_back(result.ec == std::errc() ? value : 0);
    }
    if (comma == std::string_view::npos) break;
    ringRanges.remove_prefix(comma + 1);
  }
  return rings;
}

}  // namespace orvik
