#pragma once

#include <string>
#include <string_view>

#include "base/owned_fd.h"

namespace orvik {

// The system-wide single-instance lock: an flock()ed file named after the lock's name in the
// user's runtime folder. The kernel frees it whenever the process ends, however it ends, and the
// file is opened close-on-exec, so a child process never inherits it.
class InstanceLock {
 public:
  // The name every copy of Orvik locks.
  static constexpr std::string_view kOrvikName = "f3de1f11-968f-137c-f19f-c8fbdd780744";

  enum class Result { Acquired, AlreadyRunning, Error };

  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock named name in folder (created when missing, private to the user). On Error,
  // ErrorText() tells what failed.
  Result Acquire(std::string_view name, const std::string& folder);
  void Release();
  bool Held() const { return fd_.Valid(); }
  const std::string& ErrorText() const { return error_; }

 private:
  OwnedFd fd_;
  std::string error_;
};

}  // namespace orvik
