#pragma once

#include <string>
#include <string_view>

#include "base/instance_lock.h"

namespace orvik {

// The boxes the program shows; the GUI draws them, tests record them.
class UserPrompts {
 public:
  enum class BoxKind { Plain, Information, Error, Question };
  virtual ~UserPrompts() = default;
  virtual void ShowMessage(BoxKind kind, const std::string& text, const std::string& title) = 0;
};

namespace startup_text {
inline constexpr const char* kSocketsFailed = "Windows sockets initialization failed.";
inline constexpr const char* kAlreadyRunning = "There is already a copy of the Orvik software running.";
inline constexpr const char* kAlreadyRunningTitle = "Application Already Running";
inline constexpr const char* kMutexError = "There was an unknown error encountered with the Orvik mutex.";
inline constexpr const char* kMutexErrorTitle = "Orvik Error";
inline constexpr const char* kDefaultTitle = "Orvik";
}  // namespace startup_text

// The sockets layer's start-up. On POSIX there is nothing to load; what remains is to keep a
// write to a closed connection from raising SIGPIPE, which would end the program.
bool StartSocketsLayer();

// Raises the soft limit of open descriptors to the hard one, so that many connections or files
// cannot use them up at the usual soft limit of 1,024. Returns whether the limit is the hard one.
bool RaiseDescriptorLimit();

// Start-up before any window exists: the descriptor limit, the sockets layer, then the
// single-instance lock. On failure the matching box has been shown and the program must end.
bool StartUp(UserPrompts& prompts, InstanceLock& lock, const std::string& lockFolder);

// The version text of the title and the About box: the ProductVersion text with every ", "
// replaced by ".", up to (not including) the second "."; empty when there is no second ".".
std::string ShortVersion(std::string_view productVersion);

}  // namespace orvik
