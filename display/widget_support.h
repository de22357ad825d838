#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QObject>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "display/call_queue.h"

namespace orvik {

// A colour of colours:: (0xRRGGBB) as Qt takes it.
inline QColor ToQColor(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

// Enter and Escape, which the main window and the option pages swallow so that neither closes them.
inline bool IsEnterOrEscape(const QKeyEvent& event) {
  return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter || event.key() == Qt::Key_Escape;
}

// A CallQueue whose owner is the thread that creates it, the user-interface thread for a widget:
// calls from other threads are posted to that thread's event loop and run there in order. The
// posted drains belong to context and are dropped with it. A component built on it takes every
// call from any thread without waiting for the user-interface thread, applies the calls there in
// the order made (one made on that thread waits behind those still queued), and must outlive
// the threads that call it.
class UiCallQueue final : public CallQueue {
 public:
  explicit UiCallQueue(QObject* context);
};

// Coalesces a widget's redraw requests: at most one repaint per kMinInterval, none at all while
// nothing asks for one (there is no running timer). The repaint covers the union of the areas
// asked for since the last one, so a widget can repaint only what changed.
class RedrawPacer {
 public:
  static constexpr std::chrono::milliseconds kMinInterval{40};

  explicit RedrawPacer(QWidget* widget);

  // A repaint of the whole widget soon: at once when the last one is kMinInterval ago,
  // otherwise when it will be.
  void Request();
  // The same for an area of the widget only.
  void Request(const QRect& area);
  // Tells the pacer that the widget has just been painted.
  void Painted() { sincePaint_.start(); }
  bool Pending() const { return timer_.isActive(); }
  // When the repaint is due, plan turns the areas asked for into the area to repaint (a widget
  // that works out for itself what changed).
  void SetPlanner(std::function<QRegion(const QRegion& asked)> plan) { plan_ = std::move(plan); }

 private:
  QWidget* widget_;
  std::function<QRegion(const QRegion&)> plan_;
  QTimer timer_;
  QElapsedTimer sincePaint_;
  QRegion dirty_;
};

// The setter of a component that takes calls from any thread: sets field to value on the
// user-interface thread, in the order of the calls, then asks for a redraw, unless the field
// already held that value (the programs set many things every second to what they were).
template <class T>
void SetThrough(UiCallQueue& calls, RedrawPacer& pacer, T& field, T value) {
  calls.Run([&pacer, &field, value = std::move(value)] {
    if (field == value) return;
    field = value;
    pacer.Request();
  });
}

}  // namespace orvik
