#pragma once

#include <span>
#include <string_view>

#include "base/chart_point.h"

namespace orvik {

// What one display cycle shows of a source: its numeric display's digit count and value text, and
// its strip chart's batch of points (trace 0) when the batch is full. The views are valid only
// during the call that hands it on.
struct DisplayUpdate {
  int digits = 4;                      // 4 or 5 digit positions
  std::string_view text;               // a value text such as +6.15
  std::span<const ChartPoint> points;  // 1 to 10 points in time order; none until the batch is full
};

// The display of a source as its pipeline sees it: one call a display cycle, from that source's
// reader thread. The GUI hands the updates to the user-interface thread in the order made, all the
// sources' that wait at once; a call must not wait for that thread. Tests record the calls.
class SourceDisplay {
 public:
  virtual ~SourceDisplay() = default;
  virtual void Show(const DisplayUpdate& update) = 0;
};

}  // namespace orvik
