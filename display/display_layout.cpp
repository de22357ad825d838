#include "display/display_layout.h"

namespace orvik {

namespace {

int Trunc(double v) { return static_cast<int>(v); }

struct Cell {
  double x0;
  double width;
  int row;
};

// The cells for n sources (1 to 4) across a window width wide.
std::vector<Cell> Cells(int n, double width) {
  const double half = width / 2;
  switch (n) {
    case 1:
      return {{0, width, 0}};
    case 2:
      return {{0, width, 0}, {0, width, 1}};
    case 3:
      return {{0, width, 0}, {0, half, 1}, {half, half, 1}};
    default:
      return {{0, half, 0}, {half, half, 0}, {0, half, 1}, {half, half, 1}};
  }
}

// The numeric displays of n sources, in the order of the cells.
std::vector<PixelRect> Numerics(int n, double width, double height) {
  const double x = 0.6 * width;
  const double y = height - 0.18 * height;
  if (n == 1) return {{Trunc(x), Trunc(y), Trunc(0.4 * width), Trunc(0.18 * height)}};
  const int rowHeight = Trunc(0.09 * height);
  const int upper = Trunc(y);
  const int lower = Trunc(y + 0.09 * height);
  const PixelRect upperFull{Trunc(x), upper, Trunc(0.4 * width), rowHeight};
  const PixelRect lowerFull{Trunc(x), lower, Trunc(0.4 * width), rowHeight};
  const auto half = [&](int row, int column) {
    return PixelRect{column == 0 ? Trunc(x) : Trunc(x + 0.2 * width), row, Trunc(0.2 * width), rowHeight};
  };
  switch (n) {
    case 2:
      return {upperFull, lowerFull};
    case 3:
      return {upperFull, half(lower, 0), half(lower, 1)};
    default:
      return {half(upper, 0), half(upper, 1), half(lower, 0), half(lower, 1)};
  }
}

}  // namespace

DisplayPlacement PlaceDisplay(int width, int height, const std::array<bool, kMaxDataSources>& enabled,
                              const std::array<bool, kMaxDataSources>& laEnabled) {
  std::vector<int> order;
  for (int i = 0; i < kMaxDataSources; ++i) {
    if (enabled[static_cast<std::size_t>(i)]) order.push_back(i);
  }
  if (order.empty()) order.push_back(0);
  const int n = static_cast<int>(order.size());

  const double w = width;
  const double h = height;
  const int ph = Trunc(0.05 * h);
  const int band = n <= 1 ? Trunc(0.77 * h) : Trunc(0.36 * h);
  const std::vector<Cell> cells = Cells(n, w);
  const std::vector<PixelRect> numerics = Numerics(n, w, h);

  DisplayPlacement placement;
  for (std::size_t c = 0; c < order.size(); ++c) {
    const Cell& cell = cells[c];
    const auto index = static_cast<std::size_t>(order[c]);
    SourcePlacement& s = placement.sources[index];
    const bool la = laEnabled[index];
    const int x = Trunc(cell.x0);
    const int y = cell.row * (band + ph);
    s.placed = true;
    s.chart = {x, y, la ? Trunc(0.75 * cell.width) : Trunc(cell.width), band};
    s.lightning = la ? PixelRect{Trunc(cell.x0 + s.chart.width), y, Trunc(0.25 * cell.width), band}
                     : PixelRect{Trunc(cell.x0 + s.chart.width), y, 0, 0};
    const int pw = Trunc((cell.width - ph - 15) / 3);
    const int panelY = y + band;
    s.highField = {x, panelY, pw, ph};
    s.veryHighField = {x, panelY, pw, ph};
    s.delta = {x + pw, panelY, pw, ph};
    s.lightningPanel = {x + 2 * pw, panelY, pw, ph};
    s.banner = {x, panelY, 3 * pw, ph};
    s.panelTextSize = Trunc(pw / 20.0);
    s.bannerTextSize = Trunc(3 * pw / 20.0);
    s.toggle = {Trunc(cell.x0 + cell.width - ph - 15), panelY, ph, ph};
    s.numeric = numerics[c];
  }
  const int knobY = Trunc(h - 0.18 * h);
  placement.scaleKnob = {0, knobY, Trunc(0.3 * w), Trunc(0.18 * h)};
  placement.timeKnob = {Trunc(0.3 * w), knobY, Trunc(0.3 * w), Trunc(0.18 * h)};
  return placement;
}

}  // namespace orvik
