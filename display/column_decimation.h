#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/strip_model.h"
#include "display/trace_ring.h"

namespace orvik {

// Where chart data lands in pixels: the window's start and end fall on x0 and x1, the range's
// upper and lower values on y0 and y1. Pixel column c holds the x from c up to c + 1.
struct PlotMapping {
  TimeWindow window;
  ValueRange range;
  double x0 = 0;
  double x1 = 0;
  double y0 = 0;
  double y1 = 0;
  // Two points further apart than this (days) are not joined: the line breaks at the gap. 0 joins
  // every pair.
  double gap = 0;

  friend bool operator==(const PlotMapping&, const PlotMapping&) = default;
};

struct PlotXY {
  double x = 0;
  double y = 0;

  friend bool operator==(const PlotXY&, const PlotXY&) = default;
};

// The linear map of a PlotMapping, worked out once for use point after point.
class PlotTransform {
 public:
  explicit PlotTransform(const PlotMapping& m)
      : start_(m.window.Start()),
        x0_(m.x0),
        xScale_((m.x1 - m.x0) / m.window.span),
        upper_(m.range.upper),
        y0_(m.y0),
        yScale_((m.y1 - m.y0) / (m.range.lower - m.range.upper)) {}

  double X(double time) const { return x0_ + (time - start_) * xScale_; }
  double Y(double value) const { return y0_ + (value - upper_) * yScale_; }

 private:
  double start_;
  double x0_;
  double xScale_;
  double upper_;
  double y0_;
  double yScale_;
};

// A trace cut down for drawing: polylines ("runs") in pixels. Run k is points[runEnds[k-1],
// runEnds[k]) (from 0 for the first). The buffers keep their capacity from one use to the next.
struct DecimatedTrace {
  std::vector<PlotXY> points;
  std::vector<std::size_t> runEnds;

  void Clear() {
    points.clear();
    runEnds.clear();
  }
};

// Turns the trace's points inside the mapping's time window into at most four points per pixel
// column: the first, the lowest, the highest and the last of the consecutive points that fall in
// that column, in the order they came. A polyline through them lights the same column spans as
// one through every point. A segment that crosses the window's start or end is cut there. The
// line is broken where the time steps back, so no stroke runs back across the chart, and where two
// points lie further apart than the mapping's gap (a gap inside one pixel column is not seen).
void DecimateTrace(const TraceRing& trace, const PlotMapping& mapping, DecimatedTrace& out);

// The cut-down of DecimateTrace worked out point by point, so that it can stop and go on: fed
// the trace's points in order, it writes the same trace to out. Each point comes with its place
// in the trace (TraceRing::Pushed() counts), and each column the points open is noted with it, so
// that a later cut-down of the same points under the same mapping can tell where it joins this one.
class TraceDecimator {
 public:
  // Where a column was opened: by the point at `at` (real), or by a point on the window's edge that
  // point gave (not real); and where its points start in out.
  struct Open {
    std::uint64_t at = 0;
    std::size_t points = 0;
    std::size_t runEnds = 0;
    bool real = false;
  };

  // Begins again under mapping, writing to out (cleared).
  void Start(const PlotMapping& mapping, DecimatedTrace& out);
  // The next point of the trace; returns whether it opened a column of its own.
  bool Feed(const ChartPoint& p, std::uint64_t at);
  // Writes the column and line still open.
  void Finish();

  // What the points to come depend on, with the length of out: taken before Finish, so that
  // Resume can go back there and feed more points.
  struct Column {
    long number = 0;
    int count = 0;
    ChartPoint first, low, high, last;
    int lowAt = 0, highAt = 0;
  };
  struct Mark {
    Column column;
    double columnEnd = 0;
    ChartPoint previous;
    std::size_t points = 0;
    std::size_t runEnds = 0;
  };
  Mark Hold() const;
  void Resume(const Mark& mark);

  std::vector<Open>& Opens() { return opens_; }

 private:
  void Put(const ChartPoint& p);
  void Flush();
  long ColumnOf(double time) const;
  bool Add(const ChartPoint& p, std::uint64_t at, bool real);
  void EndRun();

  PlotMapping mapping_;
  PlotTransform map_{PlotMapping{}};
  DecimatedTrace* out_ = nullptr;
  std::vector<Open> opens_;
  double start_ = 0;
  double end_ = 0;
  long firstColumn_ = 0;
  long lastColumn_ = 0;
  double timePerColumn_ = 0;
  Column column_;
  // Points before columnEnd_ (and not before the previous one) fall in the current column: it
  // lies a billionth of a column before the next column's edge, well clear of rounding, and
  // not after the window's end. Without a current column it is -infinity.
  double columnEnd_ = 0;
  // -infinity before the first point: it starts a line, entering from nowhere.
  ChartPoint previous_;
};

// A trace's cut-down kept from one display cycle to the next. While the mapping stays and the
// trace is not cleared, an update works out only what changed: the columns of the points that
// came since, and at the start the columns of the oldest points that went, up to the first
// column that opens at the same point as before (from there on the cut-down is the same). Any other
// change works the whole window out again: while the trace's times have not gone back, that starts
// at the last point before the window (the points before it leave nothing in the window), so a
// window of minutes over a ring of a day costs the minutes, not the day. The result is always
// what DecimateTrace gives.
class KeptDecimation {
 public:
  KeptDecimation() = default;
  // The decimator writes to this object's own result: it stays where it was made.
  KeptDecimation(const KeptDecimation&) = delete;
  KeptDecimation& operator=(const KeptDecimation&) = delete;
  const DecimatedTrace& Update(const TraceRing& trace, const PlotMapping& mapping);
  // Whether the last Update worked out the whole window again.
  bool LastWasWhole() const { return lastWasWhole_; }
  // The points fed to the cut-down by every Update so far, for measuring its cost.
  std::uint64_t PointsFed() const { return fed_; }

 private:
  void Whole(const TraceRing& trace);
  // Works the start out again after the oldest points up to oldest went; false when it found no
  // column to join at.
  bool ReworkStart(const TraceRing& trace, std::uint64_t oldest);
  // Feeds decimator the trace's points from `from` to the newest.
  void FeedFrom(TraceDecimator& decimator, const TraceRing& trace, std::uint64_t from);

  DecimatedTrace out_;
  TraceDecimator decimator_;
  TraceDecimator::Mark end_;  // where the decimator stood after the newest point, before Finish
  DecimatedTrace start_;      // scratch for ReworkStart
  TraceDecimator startDecimator_;
  bool valid_ = false;
  bool lastWasWhole_ = true;
  PlotMapping mapping_;
  std::uint64_t clears_ = 0;
  std::uint64_t oldest_ = 0;   // the place of the trace's oldest point when it was last fed
  std::uint64_t fedFrom_ = 0;  // the place of the oldest point fed
  std::uint64_t next_ = 0;     // the place of the next point to feed
  std::uint64_t fed_ = 0;
};

// A cut-down trace as it is stroked one pixel wide: where the line runs from one pixel column
// into the next, each column gets one vertical span holding all it lights (its own points and
// the pieces of the segments from and to its neighbours, cut at the column edges); where a
// segment crosses more than one column edge (sparse points) it is a line of its own. Filling a
// span is much cheaper than stroking the up to four segments it replaces.
struct TraceStrokes {
  struct Span {
    double x = 0;    // the column's centre
    double top = 0;  // top <= bottom, the centres of the rows at the ends
    double bottom = 0;
  };
  struct Line {
    PlotXY from;
    PlotXY to;
  };
  std::vector<Span> spans;
  std::vector<Line> lines;

  void Clear() {
    spans.clear();
    lines.clear();
  }
};
void StrokeTrace(const DecimatedTrace& trace, TraceStrokes& out);

}  // namespace orvik
