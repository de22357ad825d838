#pragma once

#include <QLabel>
#include <QWidget>
#include <optional>

#include "monitor/overall_status.h"

namespace orvik {

// The overall status across the top of the main window, large enough to read across a room: "ALL
// CLEAR" in green only when every enabled source is live and none holds an alarm; otherwise the
// alarms, the sources without data and those with sound off, worst first, in the colour of the
// first. User-interface thread only.
class OverallBanner final : public QLabel {
  Q_OBJECT

 public:
  explicit OverallBanner(QWidget* parent = nullptr);

  void Show(const OverallStatus& overall);
  // The banner's colour as last shown; none before the first.
  std::optional<StatusColour> Colour() const { return colour_; }
  // Its height for a window whose central area is that tall.
  static int HeightFor(int height);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The text as large as the height allows, smaller where it would not fit across.
  void FitText();

  std::optional<StatusColour> colour_;
};

// The main window's central area: the overall banner across the top, the content below it.
class BannerFrame final : public QWidget {
  Q_OBJECT

 public:
  explicit BannerFrame(QWidget* parent = nullptr);

  OverallBanner& Banner() const { return *banner_; }
  // The widget below the banner; it is made a child of the frame.
  void SetContent(QWidget* content);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  OverallBanner* banner_ = nullptr;
  QWidget* content_ = nullptr;
};

}  // namespace orvik
