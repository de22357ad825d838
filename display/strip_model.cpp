#include "display/strip_model.h"

#include <cmath>

namespace orvik {

bool IsPlottable(const ChartPoint& point) { return std::isfinite(point.time) && std::isfinite(point.value); }

bool StripModel::IsValidWindow(double end, double span) {
  return std::isfinite(end) && std::isfinite(span) && span > 0;
}

bool StripModel::IsValidRange(double lower, double upper) {
  return std::isfinite(lower) && std::isfinite(upper) && lower < upper;
}

StripModel::StripModel() : traces_{TraceRing(kDefaultCapacity), TraceRing(kDefaultCapacity)} {}

bool StripModel::SetCapacity(std::size_t points) {
  if (!IsValidCapacity(points)) return false;
  for (TraceRing& trace : traces_) trace.SetCapacity(points);
  return true;
}

bool StripModel::SetTimeWindow(double end, double span) {
  if (!IsValidWindow(end, span)) return false;
  window_ = {end, span};
  return true;
}

bool StripModel::SetValueRange(double lower, double upper) {
  if (!IsValidRange(lower, upper)) return false;
  range_ = {lower, upper};
  return true;
}

bool StripModel::SetValueLimits(double lower, double upper) {
  if (!IsValidRange(lower, upper)) return false;
  limits_ = {lower, upper};
  return true;
}

int StripModel::AddPoints(int trace, std::span<const ChartPoint> points) {
  if (trace < 0 || trace >= kTraceCount) return -1;
  int added = 0;
  for (const ChartPoint& p : points) {
    if (!IsPlottable(p)) continue;
    traces_[trace].Push(p);
    if (p.time > window_.end || p.time < window_.Start()) window_.end = p.time;
    ++added;
  }
  return added;
}

void StripModel::ClearPoints() {
  for (TraceRing& trace : traces_) trace.Clear();
}

std::size_t StripModel::StorageBytes() const {
  std::size_t bytes = 0;
  for (const TraceRing& trace : traces_) bytes += trace.StorageBytes();
  return bytes;
}

bool StripModel::IsValidGapLimit(double days) { return std::isfinite(days) && days >= 0; }

bool StripModel::SetGapLimit(double days) {
  if (!IsValidGapLimit(days)) return false;
  gapLimit_ = days;
  return true;
}

}  // namespace orvik
