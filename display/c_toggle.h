#pragma once

#include <QWidget>

namespace orvik {

// The two-state switch: every click flips it, then raises Click. It starts on.
// User-interface thread only.
class CToggle final : public QWidget {
  Q_OBJECT

 public:
  explicit CToggle(QWidget* parent = nullptr);

  // True while the switch is on.
  bool GetValue() const { return on_; }

 signals:
  void Click();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool on_ = true;
};

}  // namespace orvik
