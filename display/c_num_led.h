#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <vector>

#include "display/widget_support.h"

namespace orvik {

// One digit position as shown (defined with the drawing).
struct NumCell;

// The numeric display: a value text such as "+6.15" as seven-segment digits, with its sign in
// the first digit position and the decimal point beside its digit. Digit positions are filled
// from the right; a text that needs more positions than the digit count still shows whole. A
// label (the source's name) runs along its top and a unit after the digits, both optional. With
// no data it shows a dash in every position, in grey, until the next text.
//
// Threads: every operation may be called from any thread (see UiCallQueue). The getters are for
// the user-interface thread and give what has been applied.
class CNumLED final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxDigits = 16;

  explicit CNumLED(QWidget* parent = nullptr);

  // A text of digits with at most one "." and an optional "+" or "-" in front, at most
  // kMaxDigits digits. Refuses anything else (returns false, the display keeps its text).
  bool SetText(const QString& text);
  // Digit positions, the sign's included: 1 to kMaxDigits (the programs use 4 and 5).
  bool SetDigitCount(int count);
  void SetDigitColor(const QColor& colour);
  void SetBackColor(const QColor& colour);
  // The name along the top and the unit after the digits; empty for none (the start).
  void SetLabel(const QString& label);
  void SetUnitText(const QString& unit);
  // Dashes in grey instead of a value, until SetText gives one.
  void ShowNoData();

  // Whether text is one SetText accepts.
  static bool IsDisplayable(const QString& text);

  QString Text() const { return text_; }
  int DigitCount() const { return digitCount_; }
  QColor DigitColor() const { return digitColour_; }
  QColor BackColor() const { return backColour_; }
  QString Label() const { return label_; }
  QString UnitText() const { return unit_; }
  bool ShowsNoData() const { return noData_; }
  // Whether a coalesced redraw is waiting.
  bool RedrawPending() const { return pacer_.Pending(); }
  // User-interface thread: redraws in the frame's turns (see RedrawFrame); null: by itself.
  void JoinFrame(RedrawFrame* frame) { pacer_.JoinFrame(frame); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Where the parts go at the current size: the label's band, the unit, the digit positions.
  struct Layout {
    QSize size;
    int cells = 0;
    QFont font;
    double labelBand = 0;
    double unitWidth = 0;
    double margin = 0;
    double top = 0;
    double height = 0;
    double digitWidth = 0;
    double pitch = 0;
    double left = 0;  // of the first position
  };
  const Layout& LayOut(int cells);
  static QRectF CellBox(const Layout& layout, int cell);
  // The pixels a position may touch, its decimal point and the edges' smoothing included.
  static QRect CellArea(const Layout& layout, int cell);
  // What the positions show: the text's cells, or dashes with no data.
  std::vector<NumCell> Cells() const;
  // Asks for a repaint of what differs between the cells shown before and now.
  void RepaintChanged(const std::vector<NumCell>& before);

  UiCallQueue calls_;
  RedrawPacer pacer_;

  // User-interface thread only: the layout and the background with the label and the unit, as
  // last drawn, kept while size, label, unit, colours and digit positions stay.
  Layout layout_;
  QPixmap backdrop_;
  QString backdropLabel_;
  QString backdropUnit_;
  QColor backdropColour_;

  // User-interface thread only.
  QString text_ = QStringLiteral("0.00");
  int digitCount_ = 4;
  QColor digitColour_;
  QColor backColour_;
  QString label_;
  QString unit_;
  bool noData_ = false;
};

}  // namespace orvik
