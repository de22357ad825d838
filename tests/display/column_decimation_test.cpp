#include "display/column_decimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace orvik {
namespace {

// A plot area of width × height pixels at (10, 20), pixel centres as the chart maps them.
PlotMapping Mapping(const TimeWindow& window, const ValueRange& range, int width, int height) {
  return {window, range, 10.5, 10 + width - 0.5, 20.5, 20 + height - 0.5};
}

struct Column {
  std::vector<PlotXY> points;  // in order
};

// Every point in the window, by pixel column: the reference the decimation must agree with.
std::map<int, Column> BruteForceColumns(const std::vector<ChartPoint>& points, const PlotMapping& m) {
  const PlotTransform map(m);
  std::map<int, Column> columns;
  for (const ChartPoint& p : points) {
    if (p.time < m.window.Start() || p.time > m.window.end) continue;
    const PlotXY at{map.X(p.time), map.Y(p.value)};
    const int column = std::clamp(static_cast<int>(std::floor(at.x)), static_cast<int>(std::floor(m.x0)),
                                  static_cast<int>(std::floor(m.x1)));
    columns[column].points.push_back(at);
  }
  return columns;
}

std::map<int, Column> ColumnsOf(const std::vector<PlotXY>& points, const PlotMapping& m) {
  std::map<int, Column> columns;
  for (const PlotXY& at : points) {
    const int column = std::clamp(static_cast<int>(std::floor(at.x)), static_cast<int>(std::floor(m.x0)),
                                  static_cast<int>(std::floor(m.x1)));
    columns[column].points.push_back(at);
  }
  return columns;
}

double MinY(const Column& c) {
  return std::min_element(c.points.begin(), c.points.end(), [](auto& a, auto& b) { return a.y < b.y; })->y;
}
double MaxY(const Column& c) {
  return std::max_element(c.points.begin(), c.points.end(), [](auto& a, auto& b) { return a.y < b.y; })->y;
}

// A day of a noisy field at one point a second, the window exactly that day.
std::vector<ChartPoint> NoisyDay(TraceRing& ring, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 0.3);
  std::vector<ChartPoint> points;
  double level = 0;
  for (int i = 0; i < 86'400; ++i) {
    level += noise(random) * 0.1;
    points.push_back({1000 + i / 86'400.0, level + noise(random)});
    ring.Push(points.back());
  }
  return points;
}

TEST(ColumnDecimation, KeepsFirstLowestHighestAndLastOfEveryColumn) {
  TraceRing ring(86'400);
  const std::vector<ChartPoint> points = NoisyDay(ring, 7);
  for (const int width : {1000, 37, 1}) {
    const PlotMapping m = Mapping({1001, 1}, {-5, 5}, width, 400);
    DecimatedTrace out;
    DecimateTrace(ring, m, out);
    ASSERT_EQ(out.runEnds, std::vector<std::size_t>{out.points.size()}) << "one unbroken line, width " << width;
    EXPECT_LE(out.points.size(), 4U * width);
    EXPECT_TRUE(std::is_sorted(out.points.begin(), out.points.end(), [](auto& a, auto& b) { return a.x < b.x; }));

    const auto reference = BruteForceColumns(points, m);
    const auto decimated = ColumnsOf(out.points, m);
    ASSERT_EQ(decimated.size(), reference.size()) << "width " << width;
    for (const auto& [column, all] : reference) {
      const Column& kept = decimated.at(column);
      EXPECT_LE(kept.points.size(), 4U);
      EXPECT_EQ(kept.points.front(), all.points.front()) << "column " << column;
      EXPECT_EQ(kept.points.back(), all.points.back()) << "column " << column;
      EXPECT_EQ(MinY(kept), MinY(all)) << "column " << column;
      EXPECT_EQ(MaxY(kept), MaxY(all)) << "column " << column;
      // The kept points are some of the column's points, in their order.
      auto next = all.points.begin();
      for (const PlotXY& p : kept.points) {
        next = std::find(next, all.points.end(), p);
        ASSERT_NE(next, all.points.end()) << "column " << column;
      }
    }
  }
}

TEST(ColumnDecimation, CutsSegmentsAtTheWindowEdges) {
  // A straight line from value 0 a day before the window to value 30 a day after it: it enters
  // the window at 10 and leaves at 20.
  TraceRing ring(16);
  ring.Push({99, 0});
  ring.Push({102, 30});
  const PlotMapping m = Mapping({101, 1}, {0, 30}, 100, 31);
  DecimatedTrace out;
  DecimateTrace(ring, m, out);
  ASSERT_EQ(out.points.size(), 2U);
  EXPECT_DOUBLE_EQ(out.points[0].x, m.x0);
  EXPECT_DOUBLE_EQ(out.points[0].y, m.y1 - 10);
  EXPECT_DOUBLE_EQ(out.points[1].x, m.x1);
  EXPECT_DOUBLE_EQ(out.points[1].y, m.y1 - 20);
}

TEST(ColumnDecimation, BreaksTheLineWhereTimeStepsBack) {
  TraceRing ring(64);
  for (int i = 0; i <= 10; ++i) ring.Push({100 + i * 0.05, 1});    // up to the window's end
  for (int i = 0; i <= 4; ++i) ring.Push({100.2 + i * 0.05, -1});  // an hour-like step back
  const PlotMapping m = Mapping({100.5, 0.5}, {-2, 2}, 200, 100);
  DecimatedTrace out;
  DecimateTrace(ring, m, out);
  ASSERT_EQ(out.runEnds.size(), 2U);
  const PlotTransform map(m);
  for (std::size_t i = 0; i < out.runEnds[0]; ++i) EXPECT_DOUBLE_EQ(out.points[i].y, map.Y(1));
  for (std::size_t i = out.runEnds[0]; i < out.runEnds[1]; ++i) EXPECT_DOUBLE_EQ(out.points[i].y, map.Y(-1));
  EXPECT_DOUBLE_EQ(out.points[out.runEnds[0]].x, map.X(100.2));
}

TEST(ColumnDecimation, BreaksTheLineAtAGapLongerThanTheLimit) {
  // One point a second, silent from 10 s to 20 s and again from 30 s to 35 s; the limit 5 s.
  constexpr double kSecond = 1.0 / 86'400;
  TraceRing ring(64);
  for (int i = 0; i < 10; ++i) ring.Push({100 + i * kSecond, 1});
  for (int i = 20; i <= 30; ++i) ring.Push({100 + i * kSecond, -1});
  for (int i = 35; i < 40; ++i) ring.Push({100 + i * kSecond, 0.5});
  struct Case {
    double windowStart;             // seconds
    double gapLimit;                // seconds; 0 joins every pair
    std::vector<double> runStarts;  // seconds
  };
  const Case cases[] = {
      {0, 0, {0}},          // no limit: one line across both silences
      {0, 5, {0, 20}},      // 10 s broken, 5 s (not longer than the limit) joined
      {0, 4, {0, 20, 35}},  // both broken
      {15, 5, {20}},        // no line enters the window across a gap
      {5, 5, {5, 20}},      // an ordinary segment still enters at the window's start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "window from " << c.windowStart << " s, limit " << c.gapLimit << " s");
    PlotMapping m = Mapping({100 + 40 * kSecond, (40 - c.windowStart) * kSecond}, {-2, 2}, 400, 100);
    m.gap = c.gapLimit * kSecond;
    DecimatedTrace out;
    DecimateTrace(ring, m, out);
    ASSERT_EQ(out.runEnds.size(), c.runStarts.size());
    const PlotTransform map(m);
    std::size_t begin = 0;
    for (std::size_t run = 0; run < out.runEnds.size(); ++run) {
      EXPECT_NEAR(out.points[begin].x, map.X(100 + c.runStarts[run] * kSecond), 1e-6) << "run " << run;
      begin = out.runEnds[run];
    }
  }
}

TEST(ColumnDecimation, PointsOutsideTheWindowGiveNothingAndALonePointGivesOne) {
  TraceRing ring(8);
  ring.Push({10, 1});
  ring.Push({11, 2});
  DecimatedTrace out;
  DecimateTrace(ring, Mapping({20, 1}, {0, 3}, 50, 50), out);
  EXPECT_TRUE(out.points.empty());
  EXPECT_TRUE(out.runEnds.empty());

  ring.Push({19.5, 2});  // the only point inside the window
  DecimateTrace(ring, Mapping({20, 1}, {0, 3}, 50, 50), out);
  ASSERT_EQ(out.points.size(), 2U) << "the segment from 11 enters at the window's start";
  ring.Clear();
  ring.Push({19.5, 2});
  DecimateTrace(ring, Mapping({20, 1}, {0, 3}, 50, 50), out);
  EXPECT_EQ(out.points.size(), 1U);
  EXPECT_EQ(out.runEnds, std::vector<std::size_t>{1});
}

// The kept cut-down against a whole one after every change a chart sees: points arriving one or
// many at a time, the oldest going once the ring is full, gaps, time stepping back, points beyond
// the window's end, the window stepping on by whole columns, a new span, a new capacity and a
// cleared trace. Both must agree exactly, and most updates must have been partial.
TEST(KeptDecimation, AgreesWithAWholeCutDownThroughEveryChangeAChartSees) {
  constexpr double kSecond = 1.0 / 86'400;
  // Rings of minutes whose window holds most of them, with the time often going back; and rings
  // of hours under a window of minutes, where the time seldom goes back, so that most cut-downs
  // of the whole window begin at its start.
  struct Case {
    const char* legend;
    std::size_t capacity;
    double span;          // seconds
    double stepsBack;     // the share of points whose time goes back
    std::size_t history;  // points pushed before the first update
  };
  const Case cases[] = {
      {"rings of minutes", 300, 400, 0.01, 0},
      {"rings of hours under a window of minutes", 20'000, 330, 0.002, 15'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    int partial = 0;
    int updates = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
      std::mt19937 random(seed);
      std::uniform_real_distribution<double> unit(0, 1);
      std::normal_distribution<double> noise(0, 1);
      TraceRing ring(c.capacity + std::size_t{seed} * 40);
      const int width = 120 + static_cast<int>(seed) * 7;
      double time = 1000;
      const auto push = [&](double stepsBack) {
        const double kind = unit(random);
        time += kind < stepsBack          ? -(5 + unit(random) * 100) * kSecond  // steps back
                : kind < stepsBack + 0.02 ? (6 + unit(random) * 60) * kSecond    // a gap
                                          : (0.2 + unit(random)) * kSecond;
        ring.Push({time, std::clamp(noise(random) * 2, -6.0, 6.0)});
      };
      for (std::size_t i = 0; i < c.history; ++i) push(0);
      TimeWindow window{time, c.span * kSecond};
      const auto mapping = [&] {
        PlotMapping m = Mapping(window, {-5, 5}, width, 90);
        m.gap = 5 * kSecond;
        return m;
      };
      KeptDecimation kept;
      DecimatedTrace whole;
      for (int step = 0; step < 400; ++step) {
        const double choice = unit(random);
        if (choice < 0.01) {
          ring.Clear();
        } else if (choice < 0.02) {
          ring.SetCapacity(100 + static_cast<std::size_t>(unit(random) * 600));
        } else if (choice < 0.03) {
          window.span = (200 + unit(random) * 400) * kSecond;
        }
        const int count = unit(random) < 0.8 ? 1 : static_cast<int>(unit(random) * 40);
        for (int i = 0; i < count; ++i) push(c.stepsBack);
        // The window follows the newest point in whole columns, or is left behind for a while.
        const double column = window.span / (width - 1);
        if (time > window.end && unit(random) < 0.7) window.end += std::ceil((time - window.end) / column) * column;
        if (time < window.Start()) window.end = time;

        const DecimatedTrace& got = kept.Update(ring, mapping());
        DecimateTrace(ring, mapping(), whole);
        ASSERT_EQ(got.points, whole.points) << "seed " << seed << " step " << step;
        ASSERT_EQ(got.runEnds, whole.runEnds) << "seed " << seed << " step " << step;
        ++updates;
        partial += kept.LastWasWhole() ? 0 : 1;
      }
    }
    EXPECT_GT(partial, updates / 2) << "the kept cut-down should mostly update in part";
  }
}

TEST(KeptDecimation, AShortWindowOverADayCostsTheWindowNotTheDay) {
  constexpr double kSecond = 1.0 / 86'400;
  // A day at a point a second in a full ring, under a window of five and a half minutes that
  // steps on in whole columns as points come, the oldest going, about seven points a second (a
  // mill of 68.6 sentences a second): as the monitor's chart runs. Most points come while the
  // window stays, the others move it.
  TraceRing ring(86'400);
  NoisyDay(ring, 7);
  TimeWindow window{ring.Newest().time, 330 * kSecond};
  const int width = 900;
  const double column = window.span / (width - 1);
  KeptDecimation kept;
  DecimatedTrace whole;
  for (int cycle = 1; cycle <= 300; ++cycle) {
    const std::uint64_t before = kept.PointsFed();
    ring.Push({ring.Newest().time + kSecond / 6.86, std::sin(cycle / 10.0)});
    window.end += std::ceil((ring.Newest().time - window.end) / column) * column;
    const PlotMapping mapping = Mapping(window, {-5, 5}, width, 300);
    const DecimatedTrace& got = kept.Update(ring, mapping);
    DecimateTrace(ring, mapping, whole);
    ASSERT_EQ(got.points, whole.points) << "cycle " << cycle;
    // At most the points in the window, and the one before it whose line enters it.
    std::uint64_t inWindow = 1;
    for (std::size_t i = 0; i < ring.Size(); ++i) inWindow += ring.At(i).time >= window.Start() ? 1 : 0;
    ASSERT_LE(kept.PointsFed() - before, inWindow) << "cycle " << cycle << ": fed more than the window's points";
  }

  // Once a time has gone back among the points kept, a whole cut-down begins at the oldest again
  // (a point before the window could then lie inside it), and still agrees.
  ring.Push({ring.Newest().time - 2 * kSecond, 1});
  window.end += column;
  const std::uint64_t before = kept.PointsFed();
  const PlotMapping mapping = Mapping(window, {-5, 5}, width, 300);
  const DecimatedTrace& got = kept.Update(ring, mapping);
  DecimateTrace(ring, mapping, whole);
  EXPECT_EQ(got.points, whole.points);
  EXPECT_EQ(kept.PointsFed() - before, 86'400U);
}

TEST(TraceStrokes, NeighbouringColumnsShareTheSegmentBetweenThemAtTheEdge) {
  DecimatedTrace trace;
  // Column 10: 20 down to 30; then on to (11.5, 40) across the edge at x 11, where y is 35; then
  // a jump over columns 12 to 14 to (15.5, 0); then a lone point after a break.
  trace.points = {{10.2, 20}, {10.4, 30}, {10.5, 30}, {11.5, 40}, {15.5, 0}, {30.5, 7}};
  trace.runEnds = {5, 6};
  TraceStrokes out;
  StrokeTrace(trace, out);
  ASSERT_EQ(out.spans.size(), 4U);
  EXPECT_DOUBLE_EQ(out.spans[0].x, 10.5);
  EXPECT_DOUBLE_EQ(out.spans[0].top, 20);
  EXPECT_DOUBLE_EQ(out.spans[0].bottom, 35);
  EXPECT_DOUBLE_EQ(out.spans[1].x, 11.5);
  EXPECT_DOUBLE_EQ(out.spans[1].top, 35);
  EXPECT_DOUBLE_EQ(out.spans[1].bottom, 40);
  EXPECT_DOUBLE_EQ(out.spans[2].x, 15.5);
  EXPECT_DOUBLE_EQ(out.spans[2].top, 0);
  EXPECT_DOUBLE_EQ(out.spans[2].bottom, 0);
  EXPECT_DOUBLE_EQ(out.spans[3].x, 30.5);
  EXPECT_DOUBLE_EQ(out.spans[3].top, 7);
  ASSERT_EQ(out.lines.size(), 1U) << "only the jump is stroked, and nothing joins the two runs";
  EXPECT_EQ(out.lines[0].from, (PlotXY{11.5, 40}));
  EXPECT_EQ(out.lines[0].to, (PlotXY{15.5, 0}));
}

}  // namespace
}  // namespace orvik
