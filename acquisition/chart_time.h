#pragma once

#include "base/clock.h"

namespace orvik {

// The strip chart's x coordinate of a moment in local time, in days:
//   365 * (year - 2000) + 31 * (month - 1) + (day - 1) + hour / 24 + minute / 1440 + second / 86400.
// Every month counts 31 days, so it rises within a year but is no calendar day count, and it steps
// back at the turn of the year. Orvik's chart and OrvikView both use it.
double ChartTime(const LocalTime& time);

}  // namespace orvik
