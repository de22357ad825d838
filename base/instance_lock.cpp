#include "base/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace orvik {

InstanceLock::Result InstanceLock::Acquire(std::string_view name, const std::string& folder) {
  Release();
  error_.clear();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    error_ = "cannot create " + folder + ": " + ec.message();
    return Result::Error;
  }
  const std::string path = folder + "/" + std::string(name) + ".lock";
  OwnedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) {
    error_ = "cannot open " + path + ": " + std::generic_category().message(errno);
    return Result::Error;
  }
  while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    const int cause = errno;
    if (cause == EINTR) continue;
    if (cause == EWOULDBLOCK) return Result::AlreadyRunning;
    error_ = "cannot lock " + path + ": " + std::generic_category().message(cause);
    return Result::Error;
  }
  fd_ = std::move(fd);
  return Result::Acquired;
}

void InstanceLock::Release() { fd_.Reset(); }

}  // namespace orvik
