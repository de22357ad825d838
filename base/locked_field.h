#pragma once

#include <mutex>
#include <utility>

namespace orvik {

// A field shared between threads with a lock of its own, held only for one read or one write.
// Used for the fields of the run-time records that are more than one machine word; a single word
// shared between threads is a std::atomic instead.
template <typename T>
class LockedField {
 public:
  LockedField() = default;
  explicit LockedField(T value) : value_(std::move(value)) {}
  LockedField(const LockedField&) = delete;
  LockedField& operator=(const LockedField&) = delete;

  T Get() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }
  void Set(T value) {
    const std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace orvik
