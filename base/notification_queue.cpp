#include "base/notification_queue.h"

namespace orvik {

void NotificationQueue::Post(const Notification& n) {
  bool wasEmpty = false;
  {
    const std::lock_guard hold(lock_);
    wasEmpty = pending_.empty();
    pending_.push_back(n);
  }
  // One wake per batch: the drain that follows takes everything posted until then.
  if (wasEmpty && wake_) wake_();
}

std::vector<Notification> NotificationQueue::TakeAll() {
  std::deque<Notification> taken;
  {
    const std::lock_guard hold(lock_);
    taken.swap(pending_);
  }
  return {taken.begin(), taken.end()};
}

}  // namespace orvik
