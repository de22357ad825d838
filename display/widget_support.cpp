#include "display/widget_support.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace orvik {

UiCallQueue::UiCallQueue(QObject* context)
    : CallQueue(std::this_thread::get_id(), [this, context] {
        QMetaObject::invokeMethod(
            context, [this] { Drain(); }, Qt::QueuedConnection);
      }) {}

RedrawPacer::RedrawPacer(QWidget* widget) : widget_(widget) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, widget, [this] {
    const QRegion asked = std::exchange(dirty_, QRegion());
    widget_->update(plan_ ? plan_(asked) : asked);
  });
}

void RedrawPacer::Request() { Request(widget_->rect()); }

void RedrawPacer::Request(const QRect& area) {
  dirty_ += area;
  if (timer_.isActive()) return;
  const auto elapsed = std::chrono::milliseconds(sincePaint_.isValid() ? sincePaint_.elapsed() : kMinInterval.count());
  timer_.start(std::max(std::chrono::milliseconds(0), kMinInterval - elapsed));
}

}  // namespace orvik
