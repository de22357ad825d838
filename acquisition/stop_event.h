#pragma once

namespace orvik {

// A manual-reset event that a thread can wait on together with a file descriptor (an eventfd).
// Signal and Reset may be called from any thread.
class StopEvent {
 public:
  StopEvent();
  ~StopEvent();
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;

  void Signal();
  void Reset();
  bool IsSignalled() const;
  // Readable while signalled; for poll().
  int Fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace orvik
