#pragma once

#include <cstddef>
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
