/*
 * Drives a strip chart that lays several day files over one another by time of day, with their
 * event markers. Adding a file loads it, hands its points to the chart's own trace or to a ring of
 * its own, and sets whole_, the window that showing, zooming and panning are held to. What the
 * chart does not draw itself is painted by DrawOverlay, a callback set in the constructor that
 * serves both screen and paper. Picked, hovered and marked readings are kept as a file index and a
 * point, so they are valid until the files are cleared.
 */
#include "viewer/view_chart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>
#include <algorithm>
#include <cmath>

#include "display/c_strip.h"
#include "display/named_colours.h"
#include "records/event_log.h"
#include "viewer/print_rect.h"
#include "viewer/view_span.h"

namespace orvik {

QString ValueUnit() { return QStringLiteral("kV/m"); }

// Files are made on the heap and kept by pointer, so adding one does not move the points and
// markers of those already there.
struct ViewChart::File {
  QString path;
  QString label;
  LoadedDay day;
  // The points of every file but the first, which is the chart's own trace 0.
  TraceRing ring{LoadedDay::kMaxPoints};
  std::vector<EventMarker> markers;
};

namespace {

// The trace colours of the second and later files: light on the screen's black, dark on paper.
constexpr std::array<std::uint32_t, ViewChart::kMaxFiles - 1> kScreenColours = {0xFFAA00, 0x00C8FF, 0x8CFF8C, 0xFF78C8,
                                                                                0xBE96FF, 0xFFFF78, 0xAAAAAA};
// Entry by entry the darker forms of the colours above; both lists need the same order for a file
// to keep its hue on paper.
constexpr std::array<std::uint32_t, ViewChart::kMaxFiles - 1> kPaperColours = {0xC86400, 0x005AC8, 0x008C00, 0xC80078,
                                                                               0x6E3CC8, 0x8C8C00, 0x6E6E6E};

// Judged by the plot's background alone: lightness runs from 0 to 255, so a light background
// counts as paper and a dark one as the screen.
bool IsPaper(const StripScheme& scheme) { return scheme.plot.lightness() > 128; }

// The status colour of the alarm a marker belongs to; darker on paper, where yellow and cyan
// would not show.
QColor MarkerColour(EventKind kind, bool paper) {
  switch (kind) {
    case EventKind::kHighField:
      return paper ? QColor(170, 130, 0) : ToQColor(colours::kYellow);
    case EventKind::kVeryHighField:
      return paper ? QColor(200, 0, 0) : ToQColor(colours::kRed);
    case EventKind::kDelta:
      return paper ? QColor(0, 140, 150) : ToQColor(colours::kCyan);
    // Both lightning kinds share a colour, as DrawMarkers tells them apart by shape.
    case EventKind::kLightningAlarm:
    case EventKind::kLightningDetected:
      break;
  }
  return paper ? QColor(170, 0, 170) : ToQColor(colours::kMagenta);
}

// Positive values get their sign too: 1.5 gives "+1.50".
QString SignedValue(double value) { return QString::asprintf("%+.2f", value); }

// "Mill 1-05032024.orvik" gives "Mill 1 05/03/2024"; a name of another form is shown as it is.
QString FileLabel(const QString& path) {
  QString name = QFileInfo(path).fileName();
  const std::optional<DataFileDay> day = ParseDataFileName(QFile::encodeName(name).toStdString());
  if (!day) return name;
  return QStringLiteral("%1 %2/%3/%4")
      .arg(QString::fromLocal8Bit(day->source))
      .arg(day->month, 2, 10, QLatin1Char('0'))
      .arg(day->day, 2, 10, QLatin1Char('0'))
      .arg(day->year);
}

}  // namespace

// The chart belongs to the caller and must outlive this object, whose destructor still calls it.
ViewChart::ViewChart(CStrip& chart) : chart_(chart) {
  chart_.ApplyScheme(ViewerScreenScheme());
  chart_.SetCapacity(static_cast<int>(LoadedDay::kMaxPoints));
  chart_.SetGapLimit(kReadingGapDays);
  chart_.SetTimeFormats(CStrip::StandardTimeFormats());
  // The callback holds this object's address, so the object must stay in place for as long as the
  // callback is set.
  chart_.SetOverlay([this](QPainter& painter, const StripOverlayFrame& frame) { DrawOverlay(painter, frame); });
}

// Without this, a later repaint of the chart would call into a destroyed object.
ViewChart::~ViewChart() { chart_.SetOverlay({}); }

// These four look the file up with at(), so an index past the last file throws std::out_of_range.
// The path, points and markers they refer to last until Clear.
const QString& ViewChart::Path(std::size_t file) const { return files_.at(file)->path; }
QString ViewChart::Label(std::size_t file) const { return files_.at(file)->label; }
std::span<const ChartPoint> ViewChart::Points(std::size_t file) const { return files_.at(file)->day.Points(); }
const std::vector<EventMarker>& ViewChart::Markers(std::size_t file) const { return files_.at(file)->markers; }

// Asks the chart for the scheme in force, so the same call gives screen colours while showing and
// paper colours while printing.
QColor ViewChart::Colour(std::size_t file) const {
  const StripScheme scheme = chart_.Scheme();
  if (file == 0) return scheme.traces[0];
  const auto& colours = IsPaper(scheme) ? kPaperColours : kScreenColours;
  // The first file has the chart's own trace colour, so file 1 takes entry 0 and file 3 entry 2.
  return ToQColor(colours.at((file - 1) % colours.size()));
}

FileLoad ViewChart::Add(const QString& path) {
  FileLoad load;
  lastLoaded_ = path;
  if (files_.size() >= kMaxFiles) {
    load.outcome = FileLoad::Outcome::kTooMany;
    return load;
  }
  const QFileInfo info(path);
  if (info.isDir()) {
    load.outcome = FileLoad::Outcome::kFolder;
    return load;
  }
  // Built aside and joined to files_ near the end, so a load that fails drops it and leaves the
  // chart as it was.
  auto file = std::make_unique<File>();
  // load goes back with its default outcome when the file cannot be loaded.
  if (!LoadDataFile(QFile::encodeName(path).toStdString(), file->day)) return load;
  file->path = path;
  file->label = FileLabel(path);
  const std::optional<DataFileDay> day = ParseDataFileName(QFile::encodeName(info.fileName()).toStdString());
  const std::span<const ChartPoint> points = file->day.Points();
  // The new file is not in files_ yet, so an empty list means that this one is the first and
  // becomes trace 0.
  if (files_.empty()) {
    // Every file is drawn on one day by time of day; the axis names that day as the first file's.
    chart_.SetDayDates(day ? std::optional<DayDates>({LoadedDay::kDayStart, QDate(day->year, day->month, day->day)})
                           : std::nullopt);
    if (!points.empty()) chart_.AddPoints(0, points);
  } else {
    for (const ChartPoint& p : points) file->ring.Push(p);
  }
  // The event log Orvik writes in the logging folder, which holds the data files too.
  if (day) {
    // A name that cannot be parsed gives no source or day to look for, so such a file has no
    // markers.
    const QString log = info.dir().filePath(QString::fromLatin1(kEventLogFileName));
    file->markers = ReadEventMarkers(QFile::encodeName(log).toStdString(), *day);
  }

  // Filled in before the file is moved into files_, after which the local pointer is empty.
  load = {FileLoad::Outcome::kLoaded, file->day.Readings(), file->day.Unreadable(), file->day.Cut(),
          file->markers.size()};
  // Later files push the end out to the latest one, with a span of one day: ends of 5.75 and 6.0
  // give the window from 5.0 to 6.0.
  whole_ = files_.empty() ? file->day.Window() : TimeWindow{std::max(whole_.end, file->day.Window().end), 1};
  files_.push_back(std::move(file));
  // Adding a file returns the view to the whole window. This comes before the value range is
  // worked out, as a fitted range depends on the window shown.
  chart_.SetTimeWindow(whole_.end, whole_.span);
  UpdateValueRange();
  return load;
}

// The hover and the marks refer to files by index, so they must go with the files. whole_ and
// lastLoaded_ keep their old values until the next Add sets them.
void ViewChart::Clear() {
  chart_.ClearPoints();
  files_.clear();
  hover_.reset();
  ClearMarks();
}

// The chart's model holds the one copy of the window, so there is none here to keep in step.
TimeWindow ViewChart::Shown() const { return chart_.Model().Window(); }

// Zoom and Pan end here too, so the limits of whole_ and the fitting of the value axis are dealt
// with in one place.
void ViewChart::Show(const TimeWindow& window) {
  const TimeWindow shown = ClampView(window, whole_);
  chart_.SetTimeWindow(shown.end, shown.span);
  // Without fitting, the range depends on the files alone, and a new window does not change it.
  if (fitValues_) UpdateValueRange();
}

void ViewChart::Zoom(double factor, double anchor) { Show(ZoomView(Shown(), whole_, factor, anchor)); }

void ViewChart::Pan(double days) { Show(PanView(Shown(), whole_, days)); }

void ViewChart::SetFitValues(bool fit) {
  fitValues_ = fit;
  UpdateValueRange();
}

void ViewChart::UpdateValueRange() {
  if (files_.empty()) return;
  if (fitValues_) {
    std::optional<ValueSpan> span;
    // The span found so far is passed on from file to file, so that one range covers them all.
    for (const auto& f : files_) span = ValuesInside(f->day.Points(), Shown(), span);
    if (span) {
      const ValueRange range = FitValueRange(*span);
      chart_.SetValueRange(range.lower, range.upper);
      return;
    }
  }
  // Also reached when fitting finds no value in the window. The range is even about zero, in whole
  // units and at least 1 each way: a largest value of 2.3 gives -3 to 3.
  double largest = 1.0;
  for (const auto& f : files_) largest = std::max(largest, f->day.MaxValue());
  chart_.SetValueRange(-std::ceil(largest), std::ceil(largest));
}

QRectF ViewChart::PlotRect() const { return chart_.PlotArea(QRectF(chart_.rect())); }

// The inverse of XOf. The half pixel is the centre of the first pixel column, and the width less
// one reaches the centre of the last: with a plot 101 pixels wide from 0, x = 50.5 is half way
// through the window.
double ViewChart::TimeAt(double x) const {
  const QRectF plot = PlotRect();
  const TimeWindow shown = Shown();
  // Keeps the division below from a zero or negative width when the plot has almost no room.
  const double width = std::max(1.0, plot.width() - 1);
  return shown.Start() + ((x - (plot.left() + 0.5)) / width * shown.span);
}

// Needs the same half pixel and width as TimeAt, or a reading found from the pointer would be
// placed beside it.
double ViewChart::XOf(double time) const {
  const QRectF plot = PlotRect();
  const TimeWindow shown = Shown();
  return plot.left() + 0.5 + ((time - shown.Start()) / shown.span * (plot.width() - 1));
}

QPointF ViewChart::PlaceOf(const ChartPoint& point) const {
  const QRectF plot = PlotRect();
  const ValueRange range = chart_.Model().Range();
  // Pixels count downwards, so the distance is taken from the upper value: in a range of -3 to 3,
  // a value of 3 lies at the top and 0 half way down.
  const double y = plot.top() + 0.5 + ((range.upper - point.value) / (range.upper - range.lower) * (plot.height() - 1));
  return {XOf(point.time), y};
}

// Takes one candidate from each file, its reading nearest in time, and then the candidate nearest
// to the pointer on the screen. The pointer's height thus chooses between files, not between the
// readings of one file.
std::optional<PickedReading> ViewChart::ReadingAt(const QPointF& position) const {
  const double time = TimeAt(position.x());
  const TimeWindow shown = Shown();
  std::optional<PickedReading> best;
  double bestDistance = 0;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const std::span<const ChartPoint> points = files_[i]->day.Points();
    const std::optional<std::size_t> nearest = NearestByTime(points, time);
    if (!nearest) continue;
    const ChartPoint& p = points[*nearest];
    // Where the shown stretch has no readings, the nearest in time can lie outside the window and
    // must not be picked.
    if (p.time < shown.Start() || p.time > shown.end) continue;
    const QPointF d = PlaceOf(p) - position;
    // The squared distance is enough to compare by.
    const double distance = QPointF::dotProduct(d, d);
    if (!best || distance < bestDistance) {
      best = PickedReading{i, p};
      bestDistance = distance;
    }
  }
  return best;
}

// The height is tested against the rows as a whole, and then the marker nearest along x is taken.
// The pointer returned leads into a file's own list and must not be kept beyond Clear.
const EventMarker* ViewChart::MarkerAt(const QPointF& position) const {
  constexpr double kReach = 4;  // pixels either side, and below the rows
  // The rows are where the last painting on the screen put them, as kept by DrawMarkers.
  if (!markerRows_.adjusted(-kReach, -kReach, kReach, kReach).contains(position)) return nullptr;
  const EventMarker* best = nullptr;
  double bestDistance = kReach;
  const TimeWindow shown = Shown();
  for (const auto& f : files_) {
    for (const EventMarker& m : f->markers) {
      if (m.time < shown.Start() || m.time > shown.end) continue;
      const double d = std::fabs(XOf(m.time) - position.x());
      // Starting from kReach, this accepts a marker exactly 4 pixels away; of two equally near,
      // the later in the lists wins.
      if (d <= bestDistance) {
        best = &m;
        bestDistance = d;
      }
    }
  }
  return best;
}

void ViewChart::SetHover(const std::optional<PickedReading>& reading) {
  // Pointer moves that stay on the same reading cause no repaint.
  if (reading == hover_) return;
  hover_ = reading;
  chart_.update();
}

// The places are filled in turn, so a third mark replaces A and a fourth replaces B.
void ViewChart::Mark(const PickedReading& reading) {
  marks_[nextMark_] = reading;
  nextMark_ = (nextMark_ + 1) % marks_.size();
  chart_.update();
}

void ViewChart::ClearMarks() {
  marks_ = {};
  // The next mark is A again.
  nextMark_ = 0;
  chart_.update();
}

QString ViewChart::ReadingText(const PickedReading& reading) const {
  // All the texts go into one arg call, which fills the places in a single pass, so a "%1" in a
  // file's label is left as it is.
  return QStringLiteral("%1  %2 %3  %4")
      .arg(QString::fromStdString(TimeOfDayText(reading.point.time)), SignedValue(reading.point.value), ValueUnit(),
           Label(reading.file));
}

// The unit is written once, at the end: after the difference when both marks are set, else after
// the single mark.
QString ViewChart::MarksText() const {
  QStringList parts;
  const std::array<QString, 2> names = {QStringLiteral("A"), QStringLiteral("B")};
  for (std::size_t i = 0; i < marks_.size(); ++i) {
    if (!marks_[i]) continue;
    parts << QStringLiteral("%1 %2 %3")
                 .arg(names[i], QString::fromStdString(TimeOfDayText(marks_[i]->point.time)),
                      SignedValue(marks_[i]->point.value));
  }
  if (marks_[0] && marks_[1]) {
    const double dt = marks_[1]->point.time - marks_[0]->point.time;
    // B less A: marks at +1.50 and then -0.50 give -2.00.
    const double dv = marks_[1]->point.value - marks_[0]->point.value;
    parts
        << QStringLiteral("B-A %1, %2 %3").arg(QString::fromStdString(DurationText(dt)), SignedValue(dv), ValueUnit());
  } else if (!parts.isEmpty()) {
    parts.last() += QStringLiteral(" ") + ValueUnit();
  }
  return parts.join(QStringLiteral("   "));
}

bool ViewChart::PrintOn(QPrinter& printer) {
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // The printable area is asked for in millimetres, and the rectangle comes back in the inches
  // that PrintInto takes.
  const PrintRect r = ChartPrintRect(printer.widthMM(), printer.heightMM());
  PrintInto(painter, r.left, r.top, r.width, r.height, QFileInfo(lastLoaded_).fileName());
  return painter.end();
}

void ViewChart::PrintInto(QPainter& painter, double left, double top, double width, double height,
                          const QString& caption) {
  // Tells DrawMarks, which runs inside PrintTo, to leave out the hover circle.
  printing_ = true;
  // Must come before PrintTo, as the overlay takes its colours from the chart's scheme while
  // painting. The screen scheme is put back afterwards because the same chart may be on show.
  chart_.ApplyScheme(PaperScheme());
  chart_.SetCaption(caption);
  chart_.PrintTo(painter, left, top, width, height);
  chart_.ApplyScheme(ViewerScreenScheme());
  printing_ = false;
}

void ViewChart::DrawOverlay(QPainter& painter, const StripOverlayFrame& frame) {
  // Starts at 1, since the chart draws trace 0 itself. The traces come first so that markers,
  // marks and legend lie over them.
  for (std::size_t i = 1; i < files_.size(); ++i) chart_.StrokeTrace(painter, frame, files_[i]->ring, Colour(i));
  painter.save();
  // A marker at the edge of the window reaches half its width out of the plot and is cut off here.
  // The save and restore around this keep the clip from the rest of the chart's painting.
  painter.setClipRect(frame.plot.adjusted(-frame.line, -frame.line, frame.line, frame.line));
  DrawMarkers(painter, frame);
  DrawMarks(painter, frame);
  DrawLegend(painter, frame);
  painter.restore();
}

double ViewChart::MarkerRowsHeight(const StripOverlayFrame& f) const {
  std::size_t rows = 0;
  // Counts up to the last file that has markers, as each file's row is fixed by its index: markers
  // in files 0 and 2 need three rows, with the middle one empty.
  for (std::size_t i = 0; i < files_.size(); ++i) rows = files_[i]->markers.empty() ? rows : i + 1;
  return static_cast<double>(rows) * (MarkerSize(f) + 1);
}

double ViewChart::MarkerSize(const StripOverlayFrame& f) {
  // Follows the label font, so markers grow with the resolution of the paper: 12 pixels give 7.
  // pixelSize() is -1 for a font sized in points, which would give the least size, 5.
  return std::max(5.0, std::round(f.labelFont.pixelSize() * 0.55));
}

void ViewChart::DrawMarkers(QPainter& painter, const StripOverlayFrame& f) {
  const bool paper = IsPaper(chart_.Scheme());
  const PlotTransform map(f.mapping);
  const double size = MarkerSize(f);
  // Where the rows lie on the screen, for hovering.
  if (painter.device() == &chart_)
    markerRows_ = QRectF(f.plot.left(), f.plot.top(), f.plot.width(), MarkerRowsHeight(f));
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (std::size_t i = 0; i < files_.size(); ++i) {
    // Each file's markers in a row of their own along the top of the plot, the first file's at
    // the top.
    const double top = f.plot.top() + (static_cast<double>(i) * (size + 1));
    for (const EventMarker& m : files_[i]->markers) {
      if (m.time < f.mapping.window.Start() || m.time > f.mapping.window.end) continue;
      // Moves the marker to the centre of a pixel, so 100.3 becomes 100.5.
      const double x = std::round(map.X(m.time) - 0.5) + 0.5;
      const QColor colour = MarkerColour(m.kind, paper);
      // An alarm's start or end: a dotted line down the plot and a triangle, hollow for the end.
      // A detection: a diamond only, as a storm brings many.
      QPainterPath head;
      if (m.kind == EventKind::kLightningDetected) {
        head.moveTo(x, top);
        head.lineTo(x + size / 2, top + size / 2);
        head.lineTo(x, top + size);
        head.lineTo(x - size / 2, top + size / 2);
      } else {
        QColor faint = colour;
        // Partly transparent, so that a trace crossed by the line still shows.
        faint.setAlpha(160);
        QPen line(faint, f.line, Qt::DotLine);
        // A cosmetic pen keeps its width whatever transform the painter has.
        line.setCosmetic(true);
        painter.setPen(line);
        painter.drawLine(QPointF(x, top + size), QPointF(x, f.plot.bottom()));
        head.moveTo(x - size / 2, top);
        head.lineTo(x + size / 2, top);
        head.lineTo(x, top + size);
      }
      head.closeSubpath();
      QPen outline(colour, f.line);
      outline.setCosmetic(true);
      painter.setPen(outline);
      painter.setBrush(m.clear ? Qt::NoBrush : QBrush(colour));
      painter.drawPath(head);
    }
  }
  // The brush must be emptied again, or the circles of DrawMarks and the boxes of DrawLegend would
  // be filled with the last marker's colour.
  painter.setBrush(Qt::NoBrush);
  painter.setRenderHint(QPainter::Antialiasing, false);
}

void ViewChart::DrawMarks(QPainter& painter, const StripOverlayFrame& f) {
  const PlotTransform map(f.mapping);
  const double radius = std::max(3.0, f.labelFont.pixelSize() * 0.35);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setFont(f.labelFont);
  const std::array<QString, 2> names = {QStringLiteral("A"), QStringLiteral("B")};
  for (std::size_t i = 0; i < marks_.size(); ++i) {
    if (!marks_[i]) continue;
    // Placed from the reading's time and value at each painting, so a mark stays on its reading
    // when the view is zoomed or resized.
    const QPointF at(map.X(marks_[i]->point.time), map.Y(marks_[i]->point.value));
    QPen pen(chart_.Scheme().labels, f.line, Qt::DashLine);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.drawLine(QPointF(at.x(), f.plot.top()), QPointF(at.x(), f.plot.bottom()));
    painter.drawEllipse(at, radius, radius);
    painter.drawText(QPointF(at.x() + radius, f.plot.bottom() - radius), names[i]);
  }
  if (hover_ && !printing_) {
    QPen pen(chart_.Scheme().labels, f.line);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.drawEllipse(QPointF(map.X(hover_->point.time), map.Y(hover_->point.value)), radius, radius);
  }
  painter.setRenderHint(QPainter::Antialiasing, false);
}

void ViewChart::DrawLegend(QPainter& painter, const StripOverlayFrame& f) {
  const StripScheme scheme = chart_.Scheme();
  painter.setFont(f.labelFont);
  // Measured for the device painted on, so that the boxes fit their text on paper as well as on
  // the screen.
  const QFontMetricsF metrics(f.labelFont, painter.device());
  const double pad = std::round(metrics.height() * 0.3);
  // The background is filled first, which hides the traces and marks beneath the text.
  const auto boxed = [&](const QRectF& box) {
    painter.fillRect(box, scheme.plot);
    QPen border(scheme.grid, f.line);
    border.setCosmetic(true);
    painter.setPen(border);
    painter.drawRect(box);
  };

  // The unit of the value axis, in the plot's top left corner below the event markers.
  const double top = f.plot.top() + MarkerRowsHeight(f) + pad;
  const QString unit = ValueUnit();
  const QRectF unitBox(f.plot.left() + pad, top, metrics.horizontalAdvance(unit) + (2 * pad), metrics.height() + pad);
  boxed(unitBox);
  painter.setPen(scheme.labels);
  painter.drawText(unitBox, Qt::AlignCenter, unit);

  // With more than one file, which colour is which, in the top right corner.
  if (files_.size() < 2) return;
  const double swatch = metrics.height() * 1.5;
  double width = 0;
  for (const auto& file : files_) width = std::max(width, metrics.horizontalAdvance(file->label));
  const double rowHeight = metrics.height();
  // The four pads inside go before the colour bar, between bar and label, and after the label; the
  // fifth keeps the box off the plot's edge. With a label of 100, a bar of 20 and a pad of 4, the
  // box is 136 wide and starts 140 from the right.
  const QRectF box(f.plot.right() - width - swatch - (4 * pad) - pad, top, width + swatch + (4 * pad),
                   (rowHeight * static_cast<double>(files_.size())) + (2 * pad));
  boxed(box);
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const double y = box.top() + pad + (rowHeight * static_cast<double>(i));
    // A bar two line widths thick, centred on the row, in the colour Colour gives for the trace.
    painter.fillRect(QRectF(box.left() + pad, y + (rowHeight / 2) - f.line, swatch, 2 * f.line), Colour(i));
    painter.setPen(scheme.labels);
    painter.drawText(QRectF(box.left() + (2 * pad) + swatch, y, width + pad, rowHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, files_[i]->label);
  }
}

}  // namespace orvik
