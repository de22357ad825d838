#pragma once

namespace orvik {

// Where the viewer prints its chart, in inches from the top left of the printable area.
struct PrintRect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const PrintRect&, const PrintRect&) = default;
};

// For a printable area of widthMm × heightMm: the chart starts a tenth of the way in on each
// side, and is 80 % of each side wide and high, cut down to whole inches.
PrintRect ChartPrintRect(double widthMm, double heightMm);

}  // namespace orvik
