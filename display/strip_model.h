#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "base/chart_point.h"
#include "display/trace_ring.h"

namespace orvik {

// The visible stretch of the time axis: from end - span to end, in ChartTime days.
struct TimeWindow {
  double end = 0;
  double span = 1;

  double Start() const { return end - span; }
  friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};

// A pair of values, lower below upper, in kV/m.
struct ValueRange {
  double lower = -1;
  double upper = 1;

  friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

// Both programs' charts break the line where two points lie further apart than this (days): five
// display cycles of a mill that sends ten readings a second.
inline constexpr double kReadingGapDays = 5.0 / 86'400;

// What a strip chart holds, apart from its look: the traces, the time window that follows the
// newest point, and the value range. Used from one thread; the chart widget makes calls from
// other threads arrive here in order.
class StripModel {
 public:
  static constexpr int kTraceCount = 2;
  static constexpr std::size_t kDefaultCapacity = 86'400;
  // 16 MiB of points per trace; a larger capacity is refused rather than risked.
  static constexpr std::size_t kMaxCapacity = 1'048'576;

  StripModel();

  // The checks of the setters below.
  static bool IsValidCapacity(std::size_t points) { return points > 0 && points <= kMaxCapacity; }
  static bool IsValidWindow(double end, double span);
  static bool IsValidRange(double lower, double upper);

  // Points kept per trace; the oldest beyond it are dropped. Refuses 0 and more than kMaxCapacity.
  bool SetCapacity(std::size_t points);
  std::size_t Capacity() const { return traces_[0].Capacity(); }

  // Refuses a span that is not above 0 and values that are not finite.
  bool SetTimeWindow(double end, double span);
  const TimeWindow& Window() const { return window_; }

  // The value axis runs exactly from lower to upper. Refuses lower >= upper and non-finite values.
  bool SetValueRange(double lower, double upper);
  const ValueRange& Range() const { return range_; }

  // A second pair that the programs set with every range; kept as given, not drawn.
  bool SetValueLimits(double lower, double upper);
  const ValueRange& Limits() const { return limits_; }

  // Points further apart than this (days) are drawn unjoined, the line broken at the gap; 0 (the
  // start) joins every pair. Refuses a value that is negative or not finite.
  bool SetGapLimit(double days);
  double GapLimit() const { return gapLimit_; }
  static bool IsValidGapLimit(double days);

  // Appends the points in order. A point later than the window's end moves the window forward
  // so that it ends there; a point earlier than the window's start (the ChartTime steps back at
  // New Year and when summer time ends) moves it back so that it ends there, so the newest point
  // is always in view. Points with a non-finite time or value are skipped. Returns the number
  // appended, or -1 for a trace index other than 0 and 1.
  int AddPoints(int trace, std::span<const ChartPoint> points);
  void ClearPoints();

  const TraceRing& Trace(int trace) const { return traces_[trace]; }

  // The bytes of point storage held by all traces.
  std::size_t StorageBytes() const;

 private:
  std::array<TraceRing, kTraceCount> traces_;
  TimeWindow window_;
  ValueRange range_;
  ValueRange limits_;
  double gapLimit_ = 0;
};

// Whether a point can be plotted: both coordinates finite.
bool IsPlottable(const ChartPoint& point);

}  // namespace orvik
