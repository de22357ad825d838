// Zooming and panning the viewer's day, the fitted value axis, and the reading nearest in time.

#include "viewer/view_span.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvik {
namespace {

// Times here are counted in days, so a minute is 1/1440.
constexpr double kMinute = 1.0 / 1440;
// A window is given by its end and its length: this one runs from 1460 to 1461, with noon at
// 1460.5.
const TimeWindow kDay{1461, 1};

TEST(ViewSpan, ZoomKeepsTheAnchorInPlaceAndStaysInsideTheDay) {
  struct Case {
    const char* name;
    TimeWindow shown;
    double factor;
    double anchor;
    TimeWindow expected;
  };
  // Zooming scales the parts before and after the anchor alike. Halving the day about 1460.25
  // leaves 0.125 of the 0.25 before it, so the window runs from 1460.125 to 1460.625, which is
  // 1461 - 0.375. A window that would reach over an end of the day is moved back inside with its
  // new length.
  const Case cases[] = {
      {"in about noon, the middle", kDay, 0.5, 1460.5, {1460.75, 0.5}},
      {"in about 06:00, a quarter in", kDay, 0.5, 1460.25, {1461 - 0.375, 0.5}},
      {"out past the day is the day", {1460.6, 0.2}, 10, 1460.5, kDay},
      {"in no closer than a minute", {1460.5 + kMinute, 2 * kMinute}, 0.01, 1460.5, {1460.5 + kMinute / 2, kMinute}},
      {"out at the day's end stays inside", {1461, 0.25}, 2, 1461, {1461, 0.5}},
      {"out at the day's start stays inside", {1460.25, 0.25}, 2, 1460, {1460.5, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TimeWindow w = ZoomView(c.shown, kDay, c.factor, c.anchor);
    EXPECT_NEAR(w.end, c.expected.end, 1e-9);
    EXPECT_NEAR(w.span, c.expected.span, 1e-9);
  }
}

TEST(ViewSpan, PanStopsAtTheEndsOfTheDay) {
  EXPECT_EQ(PanView({1460.5, 0.25}, kDay, 0.125), (TimeWindow{1460.625, 0.25}));
  // A pan past an end stops there and keeps the span; it does not shrink the window.
  EXPECT_EQ(PanView({1460.5, 0.25}, kDay, 1), (TimeWindow{1461, 0.25}));
  EXPECT_EQ(PanView({1460.5, 0.25}, kDay, -1), (TimeWindow{1460.25, 0.25}));
  // A window longer than the day becomes the day.
  EXPECT_EQ(ClampView({1470, 5}, kDay), kDay);
}

TEST(ViewSpan, TheFittedAxisHoldsTheReadingsShownWithRoundEnds) {
  const std::vector<ChartPoint> points = {{1460.1, -20}, {1460.5, 2.3}, {1460.51, 4.6}, {1460.52, 3.1}, {1460.9, 30}};
  // Only the points inside the window count; several traces combine.
  const std::optional<ValueSpan> span = ValuesInside(points, {1460.6, 0.2});
  ASSERT_TRUE(span);
  EXPECT_EQ(span->low, 2.3);
  EXPECT_EQ(span->high, 4.6);
  EXPECT_FALSE(ValuesInside(points, {1460.3, 0.1}));
  const std::vector<ChartPoint> other = {{1460.55, -1}};
  // The span found so far is passed on and widened: the low goes from 2.3 to -1.
  EXPECT_EQ(ValuesInside(other, {1460.6, 0.2}, span)->low, -1);

  const ValueRange fitted = FitValueRange(*span);
  EXPECT_LE(fitted.lower, 2.3 - 0.1);
  EXPECT_GE(fitted.upper, 4.6 + 0.1);
  EXPECT_LT(fitted.upper - fitted.lower, 4);
  // A flat line still gets an axis of some height.
  const ValueRange flat = FitValueRange({1.5, 1.5});
  EXPECT_LT(flat.lower, 1.5);
  EXPECT_GT(flat.upper, 1.5);
}

TEST(ViewSpan, NearestReadingAndTexts) {
  const std::vector<ChartPoint> points = {{1460.5, 1}, {1460.3, 2}, {1460.7, 3}, {1460.3, 4}};
  // The points need not be in time order, and of two equally near the first wins: index 1, not 3.
  EXPECT_EQ(NearestByTime(points, 1460.32), 1U);
  EXPECT_EQ(NearestByTime(points, 1460.9), 2U);
  EXPECT_FALSE(NearestByTime({}, 1460.5));
  EXPECT_EQ(TimeOfDayText(1460 + (14 * 3600 + 3 * 60 + 7) / 86400.0), "14:03:07");
  EXPECT_EQ(DurationText(113 / 86400.0), "0:01:53");
  EXPECT_EQ(DurationText(-3725 / 86400.0), "-1:02:05");
}

}  // namespace
}  // namespace orvik
