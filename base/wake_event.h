#pragma once

#include <string>

#include "base/owned_fd.h"

namespace orvik {

// A manual-reset event that a thread can wait on together with other descriptors (an eventfd):
// Signal makes Fd() readable until Reset. Signal, Reset and IsSignalled may be called from any
// thread.
//
// Making the eventfd can fail (no descriptor left). Whoever owns one checks Valid() before starting
// what the event is to stop or wake, and refuses to start it, saying so: a thread that waits on an
// event that cannot be signalled could never be stopped.
class WakeEvent {
 public:
  WakeEvent();

  bool Valid() const { return fd_.Valid(); }
  // Why the event could not be made (strerror of the failure); empty when Valid().
  const std::string& Problem() const { return problem_; }

  void Signal() const;
  void Reset() const;
  bool IsSignalled() const;
  // Readable while signalled; for poll() and epoll.
  int Fd() const { return fd_.Get(); }

 private:
  OwnedFd fd_;
  std::string problem_;
};

}  // namespace orvik
