#pragma once

#include <span>
#include <string_view>

#include "base/chart_point.h"

namespace orvik {

// The display calls that a source's pipeline makes for it, from that source's reader
// thread: its numeric display's digit count and text, and its strip chart's points (trace 0).
// The GUI implements it by forwarding each call to the user-interface thread in the order issued;
// a call must not wait for that thread. Tests record the calls.
class SourceDisplay {
 public:
  virtual ~SourceDisplay() = default;
  // 4 or 5 digit positions.
  virtual void SetDigitCount(int digits) = 0;
  // A value text such as +6.15; the view is valid only during the call.
  virtual void SetText(std::string_view text) = 0;
  // 1 to 10 points in time order; the span is valid only during the call.
  virtual void AddPoints(std::span<const ChartPoint> points) = 0;
};

}  // namespace orvik
