#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/notice_poster.h"

namespace orvik::test {

// Keeps every posted notice as "title: text".
class RecordingNotices final : public NoticePoster {
 public:
  void PostWarning(const std::string& text, const std::string& title) override {
    const std::lock_guard lock(mutex_);
    notices_.push_back(title + ": " + text);
  }
  std::vector<std::string> Notices() const {
    const std::lock_guard lock(mutex_);
    return notices_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> notices_;
};

}  // namespace orvik::test
