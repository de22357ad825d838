#pragma once

#include <span>
#include <string>
#include <vector>

#include "display/strip_model.h"

namespace orvik {

// The fields a ChartTime reads back into. Its whole part is the day number 365 × (year − 2000) +
// 31 × (month − 1) + (day − 1), which is not a calendar count: the last days of December share
// their numbers with the first days of the next January, and are read back as the latter. Its
// fraction is the time of day.
struct ChartTimeFields {
  int year = 2000;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};
ChartTimeFields SplitChartTime(double time);

// The time as a strftime format shows it ("%H:%M", "%m/%d/%y", "%b,%y", ...); "" when the
// result is empty or too long for a label.
std::string FormatChartTime(double time, const std::string& format);

// Which of the chart's seven time formats a label spacing uses.
enum class TimeFormatSlot { kSeconds = 0, kMinutes = 1, kHours = 2, kDays = 3, kMonths = 4, kYears = 5, kExtra = 6 };
inline constexpr int kTimeFormatCount = 7;

// A spacing of the time labels.
struct TimeStep {
  double days = 0;
  TimeFormatSlot slot = TimeFormatSlot::kSeconds;

  friend bool operator==(const TimeStep&, const TimeStep&) = default;
};

// The spacings a chart chooses among, finest first: 1 second up to 10 years.
std::span<const TimeStep> TimeSteps();

// The label times of a step inside the window, in order: multiples of the step, months at
// the months of the ChartTime rule. At most kMaxTicks.
inline constexpr std::size_t kMaxTicks = 1000;
void TimeTicks(const TimeWindow& window, const TimeStep& step, std::vector<double>& ticks);

// Value labels: a round step (1, 2, 2.5 or 5 times a power of ten) giving at most maxTicks
// intervals across the range, the multiples of it inside the range, and the decimals it needs.
struct ValueTicks {
  double step = 1;
  int decimals = 0;
  std::vector<double> values;
};
ValueTicks ChooseValueTicks(const ValueRange& range, int maxTicks);

}  // namespace orvik
