#include "display/widget_support.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace orvik {

UiCallQueue::UiCallQueue(QObject* context)
    : CallQueue(std::this_thread::get_id(), [this, context] {
        QMetaObject::invokeMethod(
            context, [this] { Drain(); }, Qt::QueuedConnection);
      }) {}

namespace {

// How long until interval has passed since the moment since was started, or at once.
std::chrono::milliseconds Remaining(const QElapsedTimer& since, std::chrono::milliseconds interval) {
  if (!since.isValid()) return std::chrono::milliseconds(0);
  return std::max(std::chrono::milliseconds(0), interval - std::chrono::milliseconds(since.elapsed()));
}

}  // namespace

RedrawPacer::RedrawPacer(QWidget* widget) : widget_(widget) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, widget, [this] { Repaint(); });
}

RedrawPacer::~RedrawPacer() { JoinFrame(nullptr); }

void RedrawPacer::Repaint() {
  const QRegion asked = std::exchange(dirty_, QRegion());
  widget_->update(plan_ ? plan_(asked) : asked);
}

void RedrawPacer::JoinFrame(RedrawFrame* frame) {
  if (frame_ != nullptr) frame_->Leave(*this);
  frame_ = frame;
  if (frame_ != nullptr) frame_->joined_.push_back(this);
  // A repaint already waiting goes on as it was asked.
  if (frame_ != nullptr && !dirty_.isEmpty() && !timer_.isActive()) frame_->Ask(*this);
}

void RedrawPacer::Request() { Request(widget_->rect()); }

void RedrawPacer::Request(const QRect& area) {
  dirty_ += area;
  if (frame_ != nullptr) {
    frame_->Ask(*this);
    return;
  }
  if (timer_.isActive()) return;
  timer_.start(Remaining(sincePaint_, kMinInterval));
}

RedrawFrame::RedrawFrame(std::chrono::milliseconds interval) : interval_(interval) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Turn(); });
}

RedrawFrame::~RedrawFrame() {
  // Its widgets may outlive it (children are destroyed after their parent's members): they go
  // on by themselves.
  for (RedrawPacer* pacer : joined_) {
    pacer->frame_ = nullptr;
    pacer->inFrame_ = false;
  }
}

void RedrawFrame::Ask(RedrawPacer& pacer) {
  if (!pacer.inFrame_) {
    pacer.inFrame_ = true;
    asking_.push_back(&pacer);
  }
  Schedule();
}

void RedrawFrame::Schedule() {
  if (!timer_.isActive()) timer_.start(Remaining(sinceTurn_, interval_));
}

void RedrawFrame::Leave(RedrawPacer& pacer) {
  joined_.erase(std::remove(joined_.begin(), joined_.end(), &pacer), joined_.end());
  if (!pacer.inFrame_) return;
  pacer.inFrame_ = false;
  asking_.erase(std::remove(asking_.begin(), asking_.end(), &pacer), asking_.end());
}

void RedrawFrame::Turn() {
  sinceTurn_.start();
  ++turns_;
  if (beforeTurn_) beforeTurn_();
  // A repaint planned now may ask again (for a later turn): the list is taken first.
  std::vector<RedrawPacer*> asking;
  asking.swap(asking_);
  for (RedrawPacer* pacer : asking) pacer->inFrame_ = false;
  for (RedrawPacer* pacer : asking) pacer->Repaint();
  if (asking_.empty()) {  // keeps the room, unless a repaint asked for the next turn meanwhile
    asking.clear();
    asking_.swap(asking);
  }
}

}  // namespace orvik
