#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "display/widget_support.h"

namespace orvik {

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

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  UiCallQueue calls_;
  RedrawPacer pacer_;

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
