#include "display/column_decimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvik {

namespace {

double Between(const ChartPoint& a, const ChartPoint& b, double time) {
  return a.value + (b.value - a.value) * (time - a.time) / (b.time - a.time);
}

// The pixel column being collected: its number, how many points fell in it, and the first,
// lowest, highest and last of them, with the places of the lowest and highest among them. Only
// values are compared; points are mapped to pixels as they are written.
struct Column {
  long number = 0;
  int count = 0;
  ChartPoint first, low, high, last;
  int lowAt = 0, highAt = 0;

  void Open(long n, const ChartPoint& p) {
    number = n;
    count = 1;
    first = low = high = last = p;
    lowAt = highAt = 0;
  }

  void Extend(const ChartPoint& p) {
    if (p.value > high.value) {
      high = p;
      highAt = count;
    } else if (p.value < low.value) {
      low = p;
      lowAt = count;
    }
    last = p;
    ++count;
  }
};

}  // namespace

void DecimateTrace(const TraceRing& trace, const PlotMapping& mapping, DecimatedTrace& out) {
  out.Clear();
  const double start = mapping.window.Start();
  const double end = mapping.window.end;
  const double gap = mapping.gap;
  const PlotTransform map(mapping);
  // Column numbers count from the plot's first pixel column; rounding at the window's edges
  // is clamped away.
  const long firstColumn = static_cast<long>(std::floor(mapping.x0));
  const long lastColumn = std::max(0L, static_cast<long>(std::floor(mapping.x1)) - firstColumn);
  const auto columnOf = [map, firstColumn, lastColumn](double time) {
    const double x = map.X(time);
    const long c = (x >= 0 ? static_cast<long>(x) : static_cast<long>(std::floor(x))) - firstColumn;
    return c < 0 ? 0 : c > lastColumn ? lastColumn : c;
  };

  Column column;
  const auto put = [&](const ChartPoint& p) { out.points.push_back({map.X(p.time), map.Y(p.value)}); };
  const auto flush = [&] {
    const int lastAt = column.count - 1;
    put(column.first);
    const bool lowFirst = column.lowAt < column.highAt;
    const int aAt = lowFirst ? column.lowAt : column.highAt;
    const int bAt = lowFirst ? column.highAt : column.lowAt;
    if (aAt != 0 && aAt != lastAt) put(lowFirst ? column.low : column.high);
    if (bAt != 0 && bAt != lastAt && bAt != aAt) put(lowFirst ? column.high : column.low);
    if (lastAt != 0) put(column.last);
  };
  // Points before columnEnd (and not before the previous one) fall in the current column: it
  // lies a billionth of a column before the next column's edge, well clear of rounding, and
  // not after the window's end. Without a current column it is kNone.
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  const double timePerColumn = mapping.window.span / std::max(1e-9, mapping.x1 - mapping.x0);
  double columnEnd = kNone;
  const auto add = [&](const ChartPoint& p) {
    const long c = columnOf(p.time);
    if (column.count > 0 && c == column.number) return column.Extend(p);
    if (column.count > 0) flush();
    column.Open(c, p);
    const double edge = start + (static_cast<double>(firstColumn + c + 1) - mapping.x0) * timePerColumn;
    columnEnd = std::min(end, edge - timePerColumn * 1e-9);
  };
  const auto endRun = [&] {
    columnEnd = kNone;
    if (column.count == 0) return;
    flush();
    column.count = 0;
    out.runEnds.push_back(out.points.size());
  };

  // No point before the first: it starts a line, entering from nowhere.
  ChartPoint previous{kNone, 0};
  const TraceRing::Pieces pieces = trace.Points();
  for (const std::span<const ChartPoint> piece : {pieces.older, pieces.newer}) {
    for (const ChartPoint& p : piece) {
      if (p.time < columnEnd && p.time >= previous.time) {
        // Most points land in the column of the one before: that case is kept short.
        column.Extend(p);
      } else if (p.time >= start && p.time <= end && p.time >= previous.time) {
        // Inside the window, after the previous point; a segment from before the window enters
        // it at its start, unless the two lie a gap apart: then the line ends at the previous
        // point and starts again here.
        if (gap > 0 && p.time - previous.time > gap) {
          endRun();
        } else if (previous.time < start && previous.time != kNone) {
          add({start, Between(previous, p, start)});
        }
        add(p);
      } else if (p.time < previous.time) {
        // The time stepped back: the line ends, and a new one starts if the point is in view.
        endRun();
        if (p.time >= start && p.time <= end) add(p);
      } else if (p.time > end && previous.time <= end && previous.time != kNone) {
        // Leaving the window at its end, perhaps after entering at its start; not across a gap.
        if (gap <= 0 || p.time - previous.time <= gap) {
          if (previous.time < start) add({start, Between(previous, p, start)});
          add({end, Between(previous, p, end)});
        }
        endRun();
      }
      previous = p;
    }
  }
  endRun();
}

void StrokeTrace(const DecimatedTrace& trace, TraceStrokes& out) {
  out.Clear();
  std::size_t begin = 0;
  for (const std::size_t end : trace.runEnds) {
    TraceStrokes::Span span;
    double column = 0;
    PlotXY last;
    for (std::size_t i = begin; i < end; ++i) {
      const PlotXY& p = trace.points[i];
      const double c = std::floor(p.x);
      if (i == begin) {
        span = {c + 0.5, p.y, p.y};
      } else if (c == column) {
        span.top = std::min(span.top, p.y);
        span.bottom = std::max(span.bottom, p.y);
      } else if (c == column + 1) {
        // The segment crosses one column edge: each side takes its piece.
        const double atEdge = last.y + (p.y - last.y) * (c - last.x) / (p.x - last.x);
        span.top = std::min(span.top, atEdge);
        span.bottom = std::max(span.bottom, atEdge);
        out.spans.push_back(span);
        span = {c + 0.5, std::min(atEdge, p.y), std::max(atEdge, p.y)};
      } else {
        out.spans.push_back(span);
        out.lines.push_back({last, p});
        span = {c + 0.5, p.y, p.y};
      }
      column = c;
      last = p;
    }
    if (end > begin) out.spans.push_back(span);
    begin = end;
  }
}

}  // namespace orvik
