#include "widget_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <memory>

namespace orvik::test {

namespace {

class ApplicationEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // The pixel checks want the offscreen platform, also when the test is run by hand.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[21] = "display_widgets_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] const ::testing::Environment* const kApplication =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

QImage Grab(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

QImage Shown(QWidget& window) {
  return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

int CountColour(const QImage& image, const QColor& colour) { return CountColour(image, colour, image.rect()); }

int CountColour(const QImage& image, const QColor& colour, const QRect& area) {
  const QRect inside = area & image.rect();
  const QRgb wanted = colour.rgb();
  int n = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) n += image.pixel(x, y) == wanted ? 1 : 0;
  }
  return n;
}

QRect BoundsOfColour(const QImage& image, const QColor& colour) {
  QRect bounds;
  const QRgb wanted = colour.rgb();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) == wanted) bounds |= QRect(x, y, 1, 1);
    }
  }
  return bounds;
}

bool ProcessEventsUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(1000);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return done();
}

}  // namespace orvik::test
