#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "base/chart_point.h"
#include "display/strip_model.h"

namespace orvik {

// Zooming and panning the viewer's time axis inside the whole window of its files, fitting the
// value axis to what is shown, and finding the reading under the mouse.

// The shortest stretch the time axis zooms in to: one minute.
inline constexpr double kMinViewSpan = 60.0 / 86'400;

// shown moved and cut so that it lies inside whole, no shorter than kMinViewSpan (or whole).
TimeWindow ClampView(TimeWindow shown, const TimeWindow& whole);
// shown made factor times as long (below 1 zooms in), keeping the time at anchor where it is on
// the axis; then clamped.
TimeWindow ZoomView(const TimeWindow& shown, const TimeWindow& whole, double factor, double anchor);
// shown moved by days (later when positive); then clamped.
TimeWindow PanView(const TimeWindow& shown, const TimeWindow& whole, double days);

// The lowest and highest value of the points inside window, together over every trace; none
// when no point lies inside it.
struct ValueSpan {
  double low = 0;
  double high = 0;
};
std::optional<ValueSpan> ValuesInside(std::span<const ChartPoint> points, const TimeWindow& window,
                                      std::optional<ValueSpan> sofar = std::nullopt);
// A value axis fitted round span: a twentieth of its height (at least 0.05 kV/m) added above
// and below, the ends rounded out to the label step of about five labels.
ValueRange FitValueRange(const ValueSpan& span);

// The index of the point whose time is nearest to time (the first of equals); none for no points.
std::optional<std::size_t> NearestByTime(std::span<const ChartPoint> points, double time);

// A time of day as "HH:MM:SS" (from a ChartTime, rounded to the second), and a length of time as
// "H:MM:SS" with a "-" when negative.
std::string TimeOfDayText(double time);
std::string DurationText(double days);

}  // namespace orvik
