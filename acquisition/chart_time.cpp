#include "acquisition/chart_time.h"

namespace orvik {

double ChartTime(const LocalTime& time) {
  return 365.0 * (time.year - 2000) + 31.0 * (time.month - 1) + (time.day - 1) + time.hour / 24.0 +
         time.minute / double{kMinutesPerDay} + time.second / double{kSecondsPerDay};
}

}  // namespace orvik
