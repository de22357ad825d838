#pragma once

#include <chrono>
#include <mutex>

#include "base/clock.h"

namespace orvik::test {

// A clock the test sets: local time and the monotonic clock move only when told. Safe to read from
// other threads while the test sets it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(LocalTime now = LocalTime{2013, 7, 4, 14, 3, 7, 0}) : now_(now) {}

  LocalTime Now() const override {
    const std::lock_guard lock(mutex_);
    return now_;
  }
  std::chrono::steady_clock::time_point Steady() const override {
    const std::lock_guard lock(mutex_);
    return steady_;
  }

  void Set(const LocalTime& now) {
    const std::lock_guard lock(mutex_);
    now_ = now;
  }
  // Moves the monotonic clock on; local time is left as it is.
  void Advance(std::chrono::steady_clock::duration by) {
    const std::lock_guard lock(mutex_);
    steady_ += by;
  }

 private:
  mutable std::mutex mutex_;
  LocalTime now_;
  std::chrono::steady_clock::time_point steady_{};
};

}  // namespace orvik::test
