#pragma once

#include <array>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace orvik {

// Where the main window's controls go, worked out without any widget so that the rules can be
// checked on their own. Sizes are in pixels of the window's client area.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The controls of one source's cell. A source without a cell has placed false and every control
// hidden.
struct SourcePlacement {
  bool placed = false;
  PixelRect chart;
  PixelRect lightning;  // 0 × 0 when the source's lightning alarm is off; shown either way
  PixelRect highField;
  PixelRect veryHighField;
  PixelRect delta;
  PixelRect lightningPanel;
  PixelRect banner;
  PixelRect toggle;
  PixelRect numeric;
  int panelTextSize = 0;   // a panel's width / 20
  int bannerTextSize = 0;  // the banner's width / 20
};

struct DisplayPlacement {
  std::array<SourcePlacement, kMaxDataSources> sources;
  PixelRect scaleKnob;
  PixelRect timeKnob;
};

// The placement for a client area of width × height: the enabled sources take cells in index
// order (source 0 alone, shown although disabled, when none is enabled); laEnabled[i] gives source
// i's chart room for its lightning display.
DisplayPlacement PlaceDisplay(int width, int height, const std::array<bool, kMaxDataSources>& enabled,
                              const std::array<bool, kMaxDataSources>& laEnabled);

// The scale knob: ten positions, each a symmetric value range and the pair of value limits the
// chart is given with it.
struct ScalePosition {
  const char* label;
  double range;  // the axis runs from -range to +range kV/m
  double limit;  // SetValueLimits gets -limit, +limit
};
inline constexpr std::array<ScalePosition, 10> kScalePositions = {{{"0.5 kV/m", 0.5, 0.5},
                                                                   {"1 kV/m", 1, 1},
                                                                   {"2 kV/m", 2, 2},
                                                                   {"5 kV/m", 5, 5},
                                                                   {"7.5 kV/m", 7.5, 7.5},
                                                                   {"10 kV/m", 10, 10},
                                                                   {"15 kV/m", 15, 15},
                                                                   {"20 kV/m", 20, 29},
                                                                   {"50 kV/m", 50, 50},
                                                                   {"100 kV/m", 100, 100}}};

// The time knob: eight positions, each a chart span and the points per chart batch less one.
struct TimePosition {
  const char* label;
  double spanDays;
  int batchLimit;
};
inline constexpr std::array<TimePosition, 8> kTimePositions = {{{"5 Minutes", 5.5 / 1440, 0},
                                                                {"15 Minutes", 15.0 / 1440, 0},
                                                                {"30 Minutes", 30.0 / 1440, 1},
                                                                {"1 Hour", 1.0 / 24, 3},
                                                                {"2 Hours", 2.0 / 24, 5},
                                                                {"4 Hours", 4.0 / 24, 7},
                                                                {"8 Hours", 8.0 / 24, 9},
                                                                {"24 Hours", 1, 9}}};

}  // namespace orvik
