/*
 * Turns a printable area in millimetres into the chart's rectangle in inches: 210 mm gives width
 * 6.
 */
#include "viewer/print_rect.h"

#include <cmath>

namespace orvik {

PrintRect ChartPrintRect(double widthMm, double heightMm) {
  const double w = widthMm / 25.4;
  const double h = heightMm / 25.4;
  return {0.1 * w, 0.1 * h, std::trunc(0.8 * w), std::trunc(0.8 * h)};
}

}  // namespace orvik
