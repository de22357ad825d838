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
#include <vector>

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

class RedrawFrame;

// Coalesces a widget's redraw requests: at most one repaint per kMinInterval, none at all while
// nothing asks for one (there is no running timer). The repaint covers the union of the areas
// asked for since the last one, so a widget can repaint only what changed. A pacer that has joined
// a RedrawFrame repaints in the frame's turns instead, with the frame's other widgets.
class RedrawPacer {
 public:
  static constexpr std::chrono::milliseconds kMinInterval{40};

  explicit RedrawPacer(QWidget* widget);
  ~RedrawPacer();
  RedrawPacer(const RedrawPacer&) = delete;
  RedrawPacer& operator=(const RedrawPacer&) = delete;

  // A repaint of the whole widget soon: at once when the last one is kMinInterval ago,
  // otherwise when it will be.
  void Request();
  // The same for an area of the widget only.
  void Request(const QRect& area);
  // Tells the pacer that the widget has just been painted.
  void Painted() { sincePaint_.start(); }
  bool Pending() const { return timer_.isActive() || inFrame_; }
  // When the repaint is due, plan turns the areas asked for into the area to repaint (a widget
  // that works out for itself what changed).
  void SetPlanner(std::function<QRegion(const QRegion& asked)> plan) { plan_ = std::move(plan); }
  // User-interface thread: repaints in the frame's turns from now on (null: on its own again). The
  // frame must outlive the pacer or be left first.
  void JoinFrame(RedrawFrame* frame);

 private:
  friend class RedrawFrame;
  // The repaint that is due: the planned area is asked of the widget.
  void Repaint();

  QWidget* widget_;
  std::function<QRegion(const QRegion&)> plan_;
  QTimer timer_;
  QElapsedTimer sincePaint_;
  QRegion dirty_;
  RedrawFrame* frame_ = nullptr;
  bool inFrame_ = false;  // waiting for the frame's next turn
};

// One turn for the repaints of several widgets of a window, at most one per interval: the pacers
// that have joined it ask for their repaints in the same turn, so that the window paints and
// shows them in one pass, not one pass each (a display update of a source changes its numeric
// display and its chart; several sources' come close together). A turn comes at once when the
// last one is an interval ago, otherwise when it will be. User-interface thread only.
class RedrawFrame {
 public:
  explicit RedrawFrame(std::chrono::milliseconds interval = RedrawPacer::kMinInterval);
  ~RedrawFrame();
  RedrawFrame(const RedrawFrame&) = delete;
  RedrawFrame& operator=(const RedrawFrame&) = delete;

  // The pacer's repaint comes in the next turn.
  void Ask(RedrawPacer& pacer);
  void Leave(RedrawPacer& pacer);
  // A turn soon, whoever asks: for what beforeTurn brings.
  void Schedule();
  // Called at the start of every turn, before the repaints are asked of the widgets: changes made
  // there are shown in that turn.
  void SetBeforeTurn(std::function<void()> beforeTurn) { beforeTurn_ = std::move(beforeTurn); }
  // The turns taken so far.
  std::uint64_t Turns() const { return turns_; }

 private:
  friend class RedrawPacer;
  void Turn();

  const std::chrono::milliseconds interval_;
  std::function<void()> beforeTurn_;
  QTimer timer_;
  QElapsedTimer sinceTurn_;
  std::vector<RedrawPacer*> joined_;
  std::vector<RedrawPacer*> asking_;
  std::uint64_t turns_ = 0;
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
