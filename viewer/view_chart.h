#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "display/strip_model.h"
#include "display/trace_ring.h"
#include "viewer/day_loader.h"
#include "viewer/event_markers.h"

class QPainter;
class QPrinter;

namespace orvik {

class CStrip;
struct StripOverlayFrame;

// What a load of one file came to.
struct FileLoad {
  enum class Outcome { kLoaded, kCannotOpen, kFolder, kTooMany };
  Outcome outcome = Outcome::kCannotOpen;
  std::size_t readings = 0;    // points from data lines
  std::size_t unreadable = 0;  // lines that were no data lines (points all the same)
  bool cut = false;            // the file went on past the 172,800th line
  std::size_t markers = 0;     // event markers found for it
};

// A reading picked on the chart: which file, and its point.
struct PickedReading {
  std::size_t file = 0;
  ChartPoint point;

  friend bool operator==(const PickedReading&, const PickedReading&) = default;
};

// The viewer's chart and what it shows: one or more data files overlaid by time of day, each in
// its own colour, the event markers of each, the part of the day shown, and the marked readings.
//
// The first file is the chart's trace 0, so that one file is shown exactly as the chart shows a
// trace (white on screen, black on paper); the others are drawn over it, with a legend, by the
// chart's overlay, which also draws the event markers, the marks, the reading under the mouse and
// the unit of the value axis. User-interface thread only.
class ViewChart {
 public:
  // Files overlaid at most: one colour each.
  static constexpr std::size_t kMaxFiles = 8;

  // Sets the chart up for the screen: scheme, capacity, time formats, overlay.
  explicit ViewChart(CStrip& chart);
  ~ViewChart();
  ViewChart(const ViewChart&) = delete;
  ViewChart& operator=(const ViewChart&) = delete;

  CStrip& Chart() { return chart_; }

  // Loads the file at path on top of those shown, with the event markers of its source and day
  // from the event log in the same folder. The value axis and the time window go back to the
  // whole day of every file shown (the axis fitted when FitValues()).
  FileLoad Add(const QString& path);
  // Removes every file, marker and mark.
  void Clear();

  std::size_t FileCount() const { return files_.size(); }
  const QString& Path(std::size_t file) const;
  // "Data Source 1 07/04/2013" for a file named by the logger, else the file's name.
  QString Label(std::size_t file) const;
  std::span<const ChartPoint> Points(std::size_t file) const;
  const std::vector<EventMarker>& Markers(std::size_t file) const;
  // The colour of a file's trace in the chart's current scheme.
  QColor Colour(std::size_t file) const;

  // The whole day of every file shown: from the midnight before the last point of the latest
  // day to the next. The files are drawn by time of day on one day, which the time axis names as
  // the date of the first file (from its name; 1 January 2004 for a file not named by the logger).
  TimeWindow Whole() const { return whole_; }
  // The part of the day shown, clamped to Whole(); the value axis follows when fitted.
  void Show(const TimeWindow& window);
  TimeWindow Shown() const;
  void ShowWhole() { Show(whole_); }
  void Zoom(double factor, double anchor);
  void Pan(double days);
  // Whether the value axis is fitted to the readings shown; otherwise it runs from
  // -ceil(largest) to +ceil(largest) of every file's values.
  void SetFitValues(bool fit);
  bool FitValues() const { return fitValues_; }

  // Where the chart widget's pixel x falls on the time axis, and back; a reading's place.
  double TimeAt(double x) const;
  double XOf(double time) const;
  QPointF PlaceOf(const ChartPoint& point) const;
  // The reading nearest to the widget position: of each file the one nearest in time to x, and
  // of those the one nearest to the position on the screen. None without points.
  std::optional<PickedReading> ReadingAt(const QPointF& position) const;
  // The event marker nearest the widget position when it lies within a few pixels of one in the
  // rows of markers along the top of the plot, as last drawn on the screen.
  const EventMarker* MarkerAt(const QPointF& position) const;

  // The reading under the mouse, drawn as a ring; none hides it.
  void SetHover(const std::optional<PickedReading>& reading);
  // Marks a reading: the first mark, then the second, then the first again.
  void Mark(const PickedReading& reading);
  void ClearMarks();
  const std::array<std::optional<PickedReading>, 2>& Marks() const { return marks_; }

  // "14:03:07  +6.15 kV/m  Data Source 1 07/04/2013"
  QString ReadingText(const PickedReading& reading) const;
  // The marks and, when both are set, their difference in time and value.
  QString MarksText() const;

  // Prints the chart on printer's page as File → Print does: black on white, captioned with the
  // name of the last file loaded, in the middle 80 % of the page; then the screen scheme again. False when
  // the page could not be started or ended.
  bool PrintOn(QPrinter& printer);
  // Draws the chart as printed, captioned caption, into that rectangle of painter's device, in
  // inches from its top left; then the screen scheme again.
  void PrintInto(QPainter& painter, double left, double top, double width, double height, const QString& caption);
  // The path of the file loaded last (the printed caption), loaded or not.
  const QString& LastLoaded() const { return lastLoaded_; }

 private:
  struct File;
  void UpdateValueRange();
  void DrawOverlay(QPainter& painter, const StripOverlayFrame& frame);
  void DrawLegend(QPainter& painter, const StripOverlayFrame& frame);
  void DrawMarkers(QPainter& painter, const StripOverlayFrame& frame);
  void DrawMarks(QPainter& painter, const StripOverlayFrame& frame);
  // The height of the rows of event markers at the top of the plot, and of one marker.
  double MarkerRowsHeight(const StripOverlayFrame& frame) const;
  static double MarkerSize(const StripOverlayFrame& frame);
  QRectF PlotRect() const;

  CStrip& chart_;
  std::vector<std::unique_ptr<File>> files_;
  QString lastLoaded_;
  TimeWindow whole_{LoadedDay::kDayStart + 1, 1};
  bool fitValues_ = false;
  bool printing_ = false;
  std::optional<PickedReading> hover_;
  QRectF markerRows_;
  std::array<std::optional<PickedReading>, 2> marks_;
  std::size_t nextMark_ = 0;
};

// The unit of the value axis.
QString ValueUnit();  // "kV/m"

}  // namespace orvik
