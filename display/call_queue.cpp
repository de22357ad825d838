#include "display/call_queue.h"

namespace orvik {

void CallQueue::Run(Call call) {
  if (OnOwnerThread() && !draining_) {
    std::unique_lock lock(mutex_);
    if (pending_.empty()) {
      lock.unlock();
      call();
      return;
    }
  }
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(call));
    if (!wakeAsked_) wakeAsked_ = wake = true;
  }
  if (wake) wake_();
}

void CallQueue::Drain() {
  if (draining_) return;
  draining_ = true;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      running_.swap(pending_);
      wakeAsked_ = false;
    }
    if (running_.empty()) break;
    for (Call& call : running_) call();
    running_.clear();
  }
  draining_ = false;
}

}  // namespace orvik
