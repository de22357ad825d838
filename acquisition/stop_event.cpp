#include "acquisition/stop_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace orvik {

StopEvent::StopEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::runtime_error("eventfd failed");
}

StopEvent::~StopEvent() { ::close(fd_); }

void StopEvent::Signal() {
  const std::uint64_t one = 1;
  // A full counter (never reached) would only mean it is signalled already.
  (void)!::write(fd_, &one, sizeof one);
}

void StopEvent::Reset() {
  std::uint64_t value = 0;
  (void)!::read(fd_, &value, sizeof value);
}

bool StopEvent::IsSignalled() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace orvik
