#include "display/strip_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "display/trace_ring.h"

namespace orvik {
namespace {

std::vector<double> TimesOf(const TraceRing& ring) {
  std::vector<double> times;
  const TraceRing::Pieces pieces = ring.Points();
  for (const auto& piece : {pieces.older, pieces.newer}) {
    for (const ChartPoint& p : piece) times.push_back(p.time);
  }
  return times;
}

std::vector<double> Range(int from, int to) {
  std::vector<double> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(TraceRing, KeepsTheNewestDayAndItsMemoryStaysFlat) {
  TraceRing ring(86'400);
  EXPECT_EQ(ring.StorageBytes(), 0U) << "no storage before the first point";
  for (int i = 0; i < 86'400 + 500; ++i) ring.Push({static_cast<double>(i), i * 0.5});
  const std::size_t afterADay = ring.StorageBytes();
  EXPECT_EQ(afterADay, 86'400 * sizeof(ChartPoint));
  ASSERT_EQ(ring.Size(), 86'400U);
  EXPECT_EQ(ring.At(0).time, 500);
  EXPECT_EQ(ring.Newest().time, 86'899);
  EXPECT_EQ(TimesOf(ring), Range(500, 86'899));

  for (int i = 86'900; i < 3 * 86'400; ++i) ring.Push({static_cast<double>(i), 0});
  EXPECT_EQ(ring.StorageBytes(), afterADay);
  EXPECT_EQ(TimesOf(ring), Range(2 * 86'400, 3 * 86'400 - 1));
}

TEST(TraceRing, CapacityChangesKeepTheNewestPoints) {
  TraceRing ring(8);
  for (int i = 0; i < 10; ++i) ring.Push({static_cast<double>(i), 0});
  EXPECT_EQ(TimesOf(ring), Range(2, 9));
  ASSERT_TRUE(ring.SetCapacity(4));
  EXPECT_EQ(TimesOf(ring), Range(6, 9));
  ASSERT_TRUE(ring.SetCapacity(6));
  for (int i = 10; i < 13; ++i) ring.Push({static_cast<double>(i), 0});
  EXPECT_EQ(TimesOf(ring), Range(7, 12));
  EXPECT_FALSE(ring.SetCapacity(0));
  EXPECT_EQ(ring.Capacity(), 6U);
  ring.Clear();
  EXPECT_TRUE(ring.Empty());
  ring.Push({42, 1});
  EXPECT_EQ(TimesOf(ring), std::vector<double>{42});
  // Cleared while not full, then filled past its capacity again.
  ring.Clear();
  for (int i = 0; i < 8; ++i) ring.Push({static_cast<double>(i), 0});
  EXPECT_EQ(TimesOf(ring), Range(2, 7));
}

TEST(StripModel, AnUnusedTraceHoldsNoStorage) {
  StripModel model;
  const ChartPoint p{1, 2};
  ASSERT_EQ(model.AddPoints(0, {&p, 1}), 1);
  EXPECT_EQ(model.StorageBytes(), StripModel::kDefaultCapacity * sizeof(ChartPoint));
}

constexpr double kSecond = 1.0 / 86'400;
constexpr double kHour = 1.0 / 24;

TEST(StripModel, TheWindowFollowsTheNewestPoint) {
  // 31 December 2024 23:59:50 and 1 January 2025 00:00:05 under the ChartTime rule.
  const double lastOfYear = 365 * 24 + 31 * 11 + 30 + 1 - 10 * kSecond;
  const double firstOfYear = 365 * 25 + 5 * kSecond;
  const double fiveAndAHalfMinutes = 5.5 / 1440;
  struct Case {
    const char* legend;
    TimeWindow window;
    std::vector<double> times;
    double end;
  };
  const Case cases[] = {
      {"a point later than the end moves the window forward", {100, 0.5}, {100.25}, 100.25},
      {"a point inside leaves it", {100, 0.5}, {99.75}, 100},
      {"a point on the start leaves it", {100, 0.5}, {99.5}, 100},
      {"the step back at New Year moves it back", {lastOfYear, fiveAndAHalfMinutes}, {firstOfYear}, firstOfYear},
      {"the hour back at the end of summer time moves a short window back",
       {200.5, 15.0 / 1440},
       {200.5 - kHour + kSecond},
       200.5 - kHour + kSecond},
      {"but not a day-long one, which still shows the point", {200.5, 1}, {200.5 - kHour}, 200.5},
      {"in one batch, the window ends at the last point",
       {lastOfYear, fiveAndAHalfMinutes},
       {lastOfYear + kSecond, firstOfYear, firstOfYear + kSecond},
       firstOfYear + kSecond},
  };
  for (const Case& c : cases) {
    StripModel model;
    ASSERT_TRUE(model.SetTimeWindow(c.window.end, c.window.span));
    std::vector<ChartPoint> points;
    for (const double t : c.times) points.push_back({t, 1});
    EXPECT_EQ(model.AddPoints(0, points), static_cast<int>(points.size())) << c.legend;
    EXPECT_DOUBLE_EQ(model.Window().end, c.end) << c.legend;
    EXPECT_DOUBLE_EQ(model.Window().span, c.window.span) << c.legend;
  }
}

TEST(StripModel, RefusesWhatCannotBeDrawnAndKeepsItsState) {
  StripModel model;
  ASSERT_TRUE(model.SetTimeWindow(10, 1));
  ASSERT_TRUE(model.SetValueRange(-0.5, 0.5));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  EXPECT_FALSE(model.SetTimeWindow(10, 0));
  EXPECT_FALSE(model.SetTimeWindow(10, -1));
  EXPECT_FALSE(model.SetTimeWindow(nan, 1));
  EXPECT_FALSE(model.SetTimeWindow(10, inf));
  EXPECT_EQ(model.Window(), (TimeWindow{10, 1}));

  EXPECT_FALSE(model.SetValueRange(1, 1));
  EXPECT_FALSE(model.SetValueRange(2, 1));
  EXPECT_FALSE(model.SetValueRange(-inf, 1));
  EXPECT_FALSE(model.SetValueLimits(nan, 1));
  EXPECT_EQ(model.Range(), (ValueRange{-0.5, 0.5}));
  EXPECT_TRUE(model.SetValueLimits(-29, 29));
  EXPECT_EQ(model.Range(), (ValueRange{-0.5, 0.5})) << "the limits are not the range";

  EXPECT_FALSE(model.SetCapacity(0));
  EXPECT_FALSE(model.SetCapacity(StripModel::kMaxCapacity + 1));
  EXPECT_EQ(model.Capacity(), StripModel::kDefaultCapacity);

  const std::vector<ChartPoint> points = {{9.5, 1}, {nan, 1}, {9.6, inf}, {9.7, 2}};
  EXPECT_EQ(model.AddPoints(2, points), -1);
  EXPECT_EQ(model.AddPoints(-1, points), -1);
  EXPECT_EQ(model.AddPoints(1, points), 2);
  EXPECT_EQ(TimesOf(model.Trace(1)), (std::vector<double>{9.5, 9.7}));
  EXPECT_TRUE(model.Trace(0).Empty());
  model.ClearPoints();
  EXPECT_TRUE(model.Trace(1).Empty());
}

}  // namespace
}  // namespace orvik
