#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvik {

// Makes calls from any thread run on one owner thread, in the order they were made, without the
// caller ever waiting for the owner. A display component forwards the calls of reader threads
// through one of these to the user-interface thread.
class CallQueue {
 public:
  using Call = std::function<void()>;
  // Asks the owner thread to call Drain() soon. Called from any thread, never under the queue's
  // lock; it must not wait for the owner.
  using Wake = std::function<void()>;

  CallQueue(std::thread::id owner, Wake wake) : owner_(owner), wake_(std::move(wake)) {}
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // Runs call on the owner thread after every call made before it. On the owner thread with
  // nothing waiting it runs at once; otherwise it waits in the queue and the owner is woken.
  void Run(Call call);

  // On the owner thread: runs every waiting call in order, including those queued meanwhile.
  void Drain();

  bool OnOwnerThread() const { return std::this_thread::get_id() == owner_; }

 private:
  const std::thread::id owner_;
  const Wake wake_;

  std::mutex mutex_;  // the queue's lock: guards pending_ and wakeAsked_, held only to add or take calls
  std::vector<Call> pending_;
  bool wakeAsked_ = false;

  // Owner thread only.
  std::vector<Call> running_;
  bool draining_ = false;
};

}  // namespace orvik
