#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "replay/verification.h"

namespace orvik::replay {

// One setting's values to try: "FROM:TO:STEP" (for example "1:10:0.5", TO included when a step
// lands on it), or a list "5,10,15" ("a;b;c" when the values hold commas themselves, as "Ring
// Ranges" do). Empty, with error set, when the text is neither or would give more than kMaxValues.
std::vector<std::string> SweepValues(std::string_view text, std::string& error);
inline constexpr std::size_t kMaxSweepValues = 1000;

struct SweepRow {
  std::string value;
  double radiusKm = 0;
  Score score;
};

// The score's columns after a header line: radius_km, alarms, effective, false_alarms, failures,
// outside_concern, pod, far, lead_median_s, lead_min_s, lead_max_s, seconds_under_alarm, strikes;
// a value that does not exist (a ratio over nothing) is left empty.
void WriteScoreHeader(std::ostream& out);
void WriteScoreRow(std::ostream& out, double radiusKm, const Score& score);
// The score as one JSON object with the same names (null where the value does not exist).
void WriteScoreJson(std::ostream& out, double radiusKm, const Score& score);

// The table of a sweep: the setting's name as the first column's header, then the score's.
void WriteSweepCsv(std::ostream& out, std::string_view setting, std::span<const SweepRow> rows);
// The trade-off as an SVG chart: probability of detection and false alarm ratio (0 to 1, left
// axis) and the median lead time (minutes, right axis) against the setting's values, in the order
// swept, black on white with the three lines told apart by their dashes and marks.
void WriteSweepSvg(std::ostream& out, std::string_view setting, std::span<const SweepRow> rows);

}  // namespace orvik::replay
