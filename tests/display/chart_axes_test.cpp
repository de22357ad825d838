/*
 * Checks the arithmetic behind the chart's axes: turning a chart time into calendar fields and
 * text, placing ticks on the time axis, and choosing round ticks for the value axis. Most tests
 * run tables of literal inputs and expected results. Time ticks are written into a vector the
 * caller passes in and reuses, while value ticks come back with their step and decimals.
 */
#include "display/chart_axes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orvik {
namespace {

// Chart time counts days from 1 January 2000 with 365 days to a year and 31 to a month. Twelve
// such months make 372 days, so 25 December (341 + 24 = 365) already equals 1 January of the next
// year.
double ChartTimeOf(int year, int month, int day, int hour, int minute, int second) {
  return 365.0 * (year - 2000) + 31 * (month - 1) + (day - 1) + hour / 24.0 + minute / 1440.0 + second / 86400.0;
}

TEST(ChartAxes, ChartTimesReadBackIntoTheirFields) {
  struct Case {
    double time;
    const char* format;
    const char* text;
  };
  const Case cases[] = {
      {0, "%Y-%m-%d %H:%M:%S", "2000-01-01 00:00:00"},
      {1460.5, "%Y-%m-%d %H:%M:%S", "2004-01-01 12:00:00"},
      {ChartTimeOf(2025, 6, 15, 18, 0, 30), "%Y-%m-%d %H:%M:%S", "2025-06-15 18:00:30"},
      {ChartTimeOf(2025, 12, 24, 14, 3, 7), "%m/%d/%y", "12/24/25"},
      // The last days of December share their day numbers with the first of January.
      {ChartTimeOf(2024, 12, 31, 23, 59, 59), "%Y-%m-%d %H:%M:%S", "2025-01-07 23:59:59"},
      {1460 + 0.99999999, "%H:%M:%S", "00:00:00"},
      {ChartTimeOf(2025, 3, 1, 9, 5, 0), "%H:%M", "09:05"},
      {ChartTimeOf(2025, 3, 1, 9, 5, 0), "%Y", "2025"},
      {ChartTimeOf(2025, 3, 1, 9, 5, 0), "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatChartTime(c.time, c.format), c.text) << c.text;

  // 0.99999999 of a day is under a millisecond short of midnight, so the rounding must carry into
  // the day as well as the clock.
  const ChartTimeFields f = SplitChartTime(1460 + 0.99999999);
  EXPECT_EQ(f.day, 2) << "a time that rounds to midnight belongs to the next day";
  EXPECT_EQ(SplitChartTime(-1).year, 1999);
}

TEST(ChartAxes, TimeTicksFallOnMultiplesOfTheStep) {
  const TimeStep sixHours{0.25, TimeFormatSlot::kHours};
  std::vector<double> ticks;
  TimeTicks({1461, 1}, sixHours, ticks);
  EXPECT_EQ(ticks, (std::vector<double>{1460, 1460.25, 1460.5, 1460.75, 1461}));

  // This window runs from 1460.1 to 1460.3. The vector still holds five ticks, so the call must
  // replace them, not append.
  TimeTicks({1460.3, 0.2}, sixHours, ticks);
  EXPECT_EQ(ticks, (std::vector<double>{1460.25}));

  const TimeStep oneMonth{31, TimeFormatSlot::kMonths};
  // Month ticks count from the year's start: 9125 is no multiple of 31.
  TimeTicks({365 * 25 + 365, 365}, oneMonth, ticks);  // the whole of 2025
  ASSERT_EQ(ticks.size(), 13U) << "1 January to 1 January";
  EXPECT_EQ(ticks[1], 365 * 25 + 31);
  EXPECT_EQ(ticks[11], 365 * 25 + 31 * 11);
  EXPECT_EQ(FormatChartTime(ticks[11], "%b,%y"), FormatChartTime(ChartTimeOf(2025, 12, 1, 0, 0, 0), "%b,%y"));

  TimeTicks({1e6, 1e6}, TimeSteps().front(), ticks);
  EXPECT_EQ(ticks.size(), kMaxTicks) << "a silly step stops at the cap";
}

TEST(ChartAxes, TimeStepsRunFromFineToCoarseThroughEveryFormat) {
  const auto steps = TimeSteps();
  for (std::size_t i = 1; i < steps.size(); ++i) {
    EXPECT_LT(steps[i - 1].days, steps[i].days);
    EXPECT_LE(static_cast<int>(steps[i - 1].slot), static_cast<int>(steps[i].slot));
  }
  EXPECT_EQ(steps.front().slot, TimeFormatSlot::kSeconds);
  EXPECT_EQ(steps.back().slot, TimeFormatSlot::kYears);
}

TEST(ChartAxes, ValueTicksAreRoundAndCoverTheRange) {
  struct Case {
    ValueRange range;
    int maxTicks;
    double step;
    int decimals;
    std::vector<double> values;
  };
  // The limit bounds the intervals, not the ticks: 1 / 0.25 makes four intervals and five ticks. A
  // limit of 0 still gives one interval.
  const Case cases[] = {
      {{-0.5, 0.5}, 4, 0.25, 2, {-0.5, -0.25, 0, 0.25, 0.5}},
      {{-7.5, 7.5}, 6, 2.5, 1, {-7.5, -5, -2.5, 0, 2.5, 5, 7.5}},
      {{-100, 100}, 8, 25, 0, {-100, -75, -50, -25, 0, 25, 50, 75, 100}},
      {{-20, 20}, 3, 20, 0, {-20, 0, 20}},
      {{-1, 1}, 0, 2, 0, {0}},
      {{0.1, 0.7}, 3, 0.2, 1, {0.2, 0.4, 0.6}},
  };
  for (const Case& c : cases) {
    const ValueTicks ticks = ChooseValueTicks(c.range, c.maxTicks);
    EXPECT_DOUBLE_EQ(ticks.step, c.step) << c.range.upper;
    EXPECT_EQ(ticks.decimals, c.decimals) << c.range.upper;
    ASSERT_EQ(ticks.values.size(), c.values.size()) << c.range.upper;
    for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_NEAR(ticks.values[i], c.values[i], 1e-12);
  }
  EXPECT_FALSE(std::signbit(ChooseValueTicks({-1, 1}, 1).values.at(0))) << "zero is labelled 0, not -0";
}

}  // namespace
}  // namespace orvik
