#pragma once

namespace orvik {

// One point of a chart trace: a ChartTime (days) and a field value (kV/m).
struct ChartPoint {
  double time = 0;
  double value = 0;

  friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

}  // namespace orvik
