#pragma once

#include <QColor>
#include <QDate>
#include <QFont>
#include <QHash>
#include <QLineF>
#include <QPixmap>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/chart_point.h"
#include "display/chart_axes.h"
#include "display/column_decimation.h"
#include "display/strip_model.h"
#include "display/widget_support.h"

class QFontMetricsF;
class QPainter;

namespace orvik {

// The colours of a strip chart, as the screen and paper schemes set them.
struct StripScheme {
  QColor caption;
  QColor back;
  QColor plot;
  QColor grid;
  QColor axis;
  QColor labels;
  std::array<QColor, StripModel::kTraceCount> traces;

  friend bool operator==(const StripScheme&, const StripScheme&) = default;
};

// A thin line across the plot at a value, such as an alarm setpoint.
struct GuideLine {
  double value = 0;  // kV/m
  QColor colour;

  friend bool operator==(const GuideLine&, const GuideLine&) = default;
};

// The viewer's screen scheme: cyan caption, black background and plot, grey grid, white axis,
// labels and traces.
StripScheme ViewerScreenScheme();
// The paper scheme for printing: black caption, white background and plot, grey grid, axis and
// labels, black traces.
StripScheme PaperScheme();

// What a chart's overlay draws on: the rectangle being drawn into, the plot inside it, where data
// lands there, the label font and the line width, all in the painter's device pixels.
// The calendar date of the chart's midnights, for a chart whose times stand for other days (the
// viewer draws every file on one day): the midnight at ChartTime midnight is date, each later one
// a day on.
struct DayDates {
  double midnight = 0;
  QDate date;

  friend bool operator==(const DayDates&, const DayDates&) = default;
};

struct StripOverlayFrame {
  QRectF target;
  QRectF plot;
  PlotMapping mapping;
  QFont labelFont;
  double line = 1;
};

// The strip chart: traces of (ChartTime, kV/m) points against a time axis that follows the newest
// point, a value axis and a caption.
//
// Threads: every operation except those marked "user-interface thread" may be called from any
// thread (see UiCallQueue). The bool operations check their arguments at once and return false,
// changing nothing, when they are refused.
//
// Drawing: the visible points are cut down to the first, lowest, highest and last of each pixel
// column and drawn as a one-pixel line (see StrokeTrace), so a redraw costs about the same at
// any number of points. Redraws are coalesced to at most one per RedrawPacer::kMinInterval, and nothing is
// redrawn while nothing changes. On the screen, without an overlay (the monitor's charts), the
// window's end moves in whole pixel columns, so that between two steps a new point changes only
// the columns it lands in, and only those are repainted.
class CStrip final : public QWidget {
  Q_OBJECT

 public:
  explicit CStrip(QWidget* parent = nullptr);
  ~CStrip() override;

  // The caption shown above the chart. GetCaption gives the caption last set, applied or not.
  void SetCaption(const QString& text);
  QString GetCaption() const;

  void SetCaptionColor(const QColor& colour);
  void SetBackColor(const QColor& colour);
  void SetColorScheme(const QColor& plot, const QColor& grid, const QColor& axis, const QColor& labels);
  bool SetTraceColor(int trace, const QColor& colour);

  // Points kept per trace, 1 to StripModel::kMaxCapacity; the oldest beyond it are dropped.
  bool SetCapacity(int points);
  // The time axis runs from end - span to end (ChartTime days); span above 0.
  bool SetTimeWindow(double end, double span);
  // The value axis runs exactly from lower to upper (kV/m); lower below upper.
  bool SetValueRange(double lower, double upper);
  // Kept with the range (the programs set it with every range); not drawn.
  bool SetValueLimits(double lower, double upper);
  // Points further apart than days are not joined: the line breaks at the gap. 0, the start,
  // joins every pair; refuses a negative or non-finite value.
  bool SetGapLimit(double days);
  // Thin lines across the plot at these values (those outside the range are not drawn), under
  // the traces.
  void SetGuideLines(std::vector<GuideLine> lines);
  // The value axis's unit, written below its labels; empty (the start) for none.
  void SetValueUnit(const QString& unit);
  // A selected chart is framed in the axis colour, whatever it shows.
  void SetSelected(bool selected);

  // strftime formats of the time labels by their spacing: seconds, minutes, hours, days,
  // months, years, and a seventh that is kept but not used. An empty format leaves that
  // spacing's labels out (the grid lines stay).
  void SetTimeFormats(const std::array<QString, kTimeFormatCount>& formats);
  // The height in pixels of the caption's text on a chart of that size; labels are smaller.
  static double CaptionPixels(const QSizeF& size);

  // Labels the midnights with these dates, in the days' format, in place of the ChartTime's own;
  // none (the start) labels every time by its ChartTime.
  void SetDayDates(std::optional<DayDates> dates);

  // The formats both programs pass: "%H:%M:%S", "%H:%M", "%H:%M", "%m/%d/%y", "%b,%y", "%Y", "".
  static std::array<QString, kTimeFormatCount> StandardTimeFormats();

  // Appends the points to trace 0 or 1 in order (see StripModel::AddPoints for the window).
  // Returns the number of points that will be added (non-finite ones are skipped), or -1 for
  // another trace index.
  int AddPoints(int trace, std::span<const ChartPoint> points);
  void ClearPoints();

  // User-interface thread: the colours all at once, and as they are now.
  void ApplyScheme(const StripScheme& scheme);
  StripScheme Scheme() const { return scheme_; }

  // User-interface thread: draws the whole chart, caption included, into that rectangle of the
  // painter's device, in inches from the top left of the page (or image), at the device's
  // resolution. Lines are a point wide on paper and one pixel on screen.
  void PrintTo(QPainter& painter, double left, double top, double width, double height);
  // The same in device pixels.
  void Render(QPainter& painter, const QRectF& target);
  // The plot area that Render gives the traces inside target on device (null: this widget).
  QRectF PlotArea(const QRectF& target, const QPaintDevice* device = nullptr);

  // User-interface thread: drawn after the traces on every redraw and rendering (screen, print,
  // image), clipped to the chart's rectangle. The caller asks for a redraw when what it draws
  // changes.
  using Overlay = std::function<void(QPainter& painter, const StripOverlayFrame& frame)>;
  void SetOverlay(Overlay overlay) { overlay_ = std::move(overlay); }
  // User-interface thread: strokes a trace's points in colour as the chart strokes its own,
  // clipped to the frame's plot.
  void StrokeTrace(QPainter& painter, const StripOverlayFrame& frame, const TraceRing& trace, const QColor& colour);

  // User-interface thread: what has been applied so far.
  const StripModel& Model() const { return model_; }
  const std::vector<GuideLine>& GuideLines() const { return guides_; }
  const QString& ValueUnit() const { return unit_; }
  bool IsSelected() const { return selected_; }
  const std::array<QString, kTimeFormatCount>& TimeFormats() const { return formats_; }
  // Whether a coalesced redraw is waiting.
  bool RedrawPending() const { return pacer_.Pending(); }
  // User-interface thread: redraws in the frame's turns (see RedrawFrame); null: by itself.
  void JoinFrame(RedrawFrame* frame) { pacer_.JoinFrame(frame); }
  // User-interface thread: works out the picture of the next repaint and the area of the widget
  // where it differs from what the window shows (all of it when that is not known). Called when
  // a coalesced redraw is due, which then repaints that area.
  QRegion PlanRepaint();

 signals:
  // A left button released over the chart; a double click raises DoubleClick as well.
  void Click();
  void DoubleClick();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  struct Frame;
  Frame LayOut(const QRectF& target, const QPaintDevice* device);
  // The parts of the layout that do not depend on the time window.
  Frame LayOutStill(const QRectF& target, const QPaintDevice* device, double dpi);
  // The text's width in the font on the device; on the screen remembered, since the same few
  // labels are measured on every redraw.
  double Advance(const QFont& font, const QPaintDevice* device, const QString& text, bool remember);
  // What stays while the chart scrolls: the background, the plot, the value grid, the frame, the
  // value labels and the unit.
  void DrawValueAxis(QPainter& painter, const Frame& frame);
  // The plot's own colour and the value grid across it: the part of the value axis inside the plot.
  void DrawPlotGround(QPainter& painter, const Frame& frame) const;
  // What moves with the time window: the time grid and labels, and the lines drawn over the
  // grid (setpoints, zero). Labels outside area are left out.
  void DrawTimeAxis(QPainter& painter, const Frame& frame, const QRect& area);
  void DrawTraces(QPainter& painter, const Frame& frame);
  void DrawCaption(QPainter& painter, const Frame& frame) const;
  void DrawSelection(QPainter& painter, const Frame& frame) const;
  void Changed() {
    ++generation_;
    pacer_.Request();
  }
  // Sets field to value on the user-interface thread, in the order of the calls, and asks for a
  // redraw unless it held that value.
  template <class T>
  void Set(T& field, T value);
  // When accepted, queues change (a call on the model) and a redraw; returns accepted.
  template <class Change>
  bool ChangeModel(bool accepted, Change change);

  // The screen's picture: what a repaint draws over the still layer, worked out when a repaint
  // is due. Only the plot columns whose drawing differs from the picture the window shows are
  // repainted, as long as nothing else (layout, window, grid, labels, colours) differs.
  struct Picture;
  std::shared_ptr<const Picture> Compose();

  UiCallQueue calls_;
  RedrawPacer pacer_;

  mutable std::mutex captionMutex_;  // the caption's lock, held for one read or write of caption_
  QString caption_;

  // User-interface thread only.
  StripModel model_;
  StripScheme scheme_;
  std::array<QString, kTimeFormatCount> formats_;
  std::optional<DayDates> dayDates_;
  std::vector<GuideLine> guides_;
  QString unit_;
  bool selected_ = false;
  DecimatedTrace decimated_;
  // Each trace's cut-down as the screen's last picture used it, updated in part while the window
  // and size stay (see KeptDecimation).
  std::array<KeptDecimation, StripModel::kTraceCount> kept_;
  TraceStrokes strokes_;
  std::vector<QLineF> lines_;
  std::vector<double> ticks_;
  Overlay overlay_;
  unsigned generation_ = 0;                 // counts the changes applied
  std::shared_ptr<const Picture> planned_;  // what the next repaint draws
  QRegion plannedArea_;                     // and where it differs from what the window shows
  std::shared_ptr<const Picture> shown_;    // what the window shows; null: not known

  // The screen's still layer: what DrawValueAxis, DrawCaption and DrawSelection drew for the
  // state in its key, copied by each repaint until any of it changes.
  struct StillKey {
    QSize size;
    double ratio = 1;
    StripScheme scheme;
    ValueRange range;
    QString unit;
    QString caption;
    bool selected = false;

    friend bool operator==(const StillKey&, const StillKey&) = default;
  };
  StillKey stillKey_;
  std::array<QRect, 4> stillBands_;  // where the parts of the still layer go: round the plot
  std::array<QPixmap, 4> still_;
  QHash<QString, double> advances_;  // by text, in the label font of advancesPixels_
  int advancesPixels_ = 0;

  // The screen's layout as last worked out: the parts that do not move with the time window, for
  // the target, resolution, range and unit they were laid out for; and the label spacing, for the
  // window, plot width, label size and formats it was chosen for.
  struct FrameKey {
    QRectF target;
    double dpi = 0;
    ValueRange range;
    QString unit;

    friend bool operator==(const FrameKey&, const FrameKey&) = default;
  };
  struct StepKey {
    TimeWindow window;
    double plotWidth = 0;
    int labelPixels = 0;
    std::array<QString, kTimeFormatCount> formats;

    friend bool operator==(const StepKey&, const StepKey&) = default;
  };
  std::unique_ptr<std::pair<FrameKey, Frame>> keptFrame_;
  std::optional<std::pair<StepKey, TimeStep>> keptStep_;
};

}  // namespace orvik
