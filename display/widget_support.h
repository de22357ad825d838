#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>

#include "display/call_queue.h"

namespace orvik {

// A colour of colours:: (0xRRGGBB) as Qt takes it.
inline QColor ToQColor(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

// A CallQueue whose owner is the thread that creates it, the user-interface thread for a widget:
// calls from other threads are posted to that thread's event loop and run there in order. The
// posted drains belong to context and are dropped with it.
class UiCallQueue final : public CallQueue {
 public:
  explicit UiCallQueue(QObject* context);
};

// Coalesces a widget's redraw requests: at most one repaint per kMinInterval, none at all while
// nothing asks for one (there is no running timer).
class RedrawPacer {
 public:
  static constexpr std::chrono::milliseconds kMinInterval{40};

  explicit RedrawPacer(QWidget* widget);

  // A repaint soon: at once when the last one is kMinInterval ago, otherwise when it will be.
  void Request();
  // Tells the pacer that the widget has just been painted.
  void Painted() { sincePaint_.start(); }
  bool Pending() const { return timer_.isActive(); }

 private:
  QTimer timer_;
  QElapsedTimer sincePaint_;
};

}  // namespace orvik
