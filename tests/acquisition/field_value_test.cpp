#include "acquisition/field_value.h"

#include <gtest/gtest.h>

#include "acquisition/chart_time.h"

namespace orvik {
namespace {

TEST(FieldValue, FiveTimesTheRawValueLimitedToTheRange) {
  EXPECT_DOUBLE_EQ(FieldValueFromRaw(1.23), 6.15);
  EXPECT_DOUBLE_EQ(FieldValueFromRaw(-12.5), -62.5);
  EXPECT_DOUBLE_EQ(FieldValueFromRaw(19.99), 99.95);
  EXPECT_DOUBLE_EQ(FieldValueFromRaw(20.0), 99.99);
  EXPECT_DOUBLE_EQ(FieldValueFromRaw(-25.0), -99.99);
  EXPECT_DOUBLE_EQ(FieldValueFromRaw(99.99), 99.99);
}

TEST(FieldValue, ValueText) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {6.15, "+6.15"}, {0.5, "+0.50"},   {-62.5, "-62.50"}, {99.99, "+99.99"}, {-99.99, "-99.99"}, {0.0, "+0.00"},
      {-0.5, "-0.50"}, {10.0, "+10.00"}, {9.95, "+9.95"},   {-9.995, "-9.99"}, {9.999, "+10.00"},  {250.0, "+99.99"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueText(c.value).View(), c.text) << c.value;
}

TEST(FieldValue, FiveDigitsAbove999) {
  EXPECT_EQ(DigitCountFor(9.99), 4);
  EXPECT_EQ(DigitCountFor(-9.99), 4);
  EXPECT_EQ(DigitCountFor(10.0), 5);
  EXPECT_EQ(DigitCountFor(-10.0), 5);
  EXPECT_EQ(DigitCountFor(0.0), 4);
}

TEST(ChartTime, DaysWithEveryMonthCounting31) {
  EXPECT_DOUBLE_EQ(ChartTime(LocalTime{2000, 1, 1, 0, 0, 0, 0}), 0.0);
  // OrvikView draws every file on 1 January 2004.
  EXPECT_DOUBLE_EQ(ChartTime(LocalTime{2004, 1, 1, 12, 0, 0, 0}), 1460.5);
  EXPECT_DOUBLE_EQ(ChartTime(LocalTime{2013, 7, 4, 14, 3, 7, 0}),
                   365.0 * 13 + 31 * 6 + 3 + 14 / 24.0 + 3 / 1440.0 + 7 / 86400.0);
  // The milliseconds do not count.
  EXPECT_DOUBLE_EQ(ChartTime(LocalTime{2013, 7, 4, 0, 0, 1, 999}), ChartTime(LocalTime{2013, 7, 4, 0, 0, 1, 0}));
  // February counts 31 days too: 1 March is four days of chart time after 28 February.
  EXPECT_DOUBLE_EQ(ChartTime(LocalTime{2013, 3, 1, 0, 0, 0, 0}) - ChartTime(LocalTime{2013, 2, 28, 0, 0, 0, 0}), 4.0);
  // 31 December is day 371 of its year, then the next year starts at its day 0.
  EXPECT_DOUBLE_EQ(ChartTime(LocalTime{2012, 12, 31, 0, 0, 0, 0}) - ChartTime(LocalTime{2012, 1, 1, 0, 0, 0, 0}), 371);
  EXPECT_LT(ChartTime(LocalTime{2013, 1, 1, 0, 0, 0, 0}), ChartTime(LocalTime{2012, 12, 31, 23, 59, 59, 0}));
}

}  // namespace
}  // namespace orvik
