#include "base/startup.h"

#include <sys/resource.h>

#include <csignal>

namespace orvik {

bool StartSocketsLayer() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

bool RaiseDescriptorLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == limit.rlim_max) return true;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool StartUp(UserPrompts& prompts, InstanceLock& lock, const std::string& lockFolder) {
  using Box = UserPrompts::BoxKind;
  // A failure leaves the limit as it was, which the program can live with.
  (void)RaiseDescriptorLimit();
  if (!StartSocketsLayer()) {
    prompts.ShowMessage(Box::Plain, startup_text::kSocketsFailed, startup_text::kDefaultTitle);
    return false;
  }
  switch (lock.Acquire(InstanceLock::kOrvikName, lockFolder)) {
    case InstanceLock::Result::Acquired:
      return true;
    case InstanceLock::Result::AlreadyRunning:
      prompts.ShowMessage(Box::Information, startup_text::kAlreadyRunning, startup_text::kAlreadyRunningTitle);
      return false;
    case InstanceLock::Result::Error:
      break;
  }
  prompts.ShowMessage(Box::Error, startup_text::kMutexError, startup_text::kMutexErrorTitle);
  return false;
}

std::string ShortVersion(std::string_view productVersion) {
  std::string text;
  for (std::size_t i = 0; i < productVersion.size(); ++i) {
    if (productVersion.substr(i, 2) == ", ") {
      text += '.';
      ++i;
    } else {
      text += productVersion[i];
    }
  }
  const std::size_t first = text.find('.');
  const std::size_t second = first == std::string::npos ? first : text.find('.', first + 1);
  return second == std::string::npos ? std::string() : text.substr(0, second);
}

}  // namespace orvik
