#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace orvik {

// Starts the viewer program as a process of its own, with the chosen data file path as its one
// argument (no shell is involved, so any path arrives as it stands), nothing of this program's
// open files but the standard streams, the same environment and working folder. The monitoring
// program does not wait for it; Reap collects the viewers that have ended, so none lingers.
class ViewerLauncher {
 public:
  struct Failure {
    int error = 0;     // errno of the failed start
    std::string text;  // the system's message for it; empty when there is none
  };

  // nullopt once the program is running, else why it could not be started.
  std::optional<Failure> Start(const std::string& program, const std::string& path);
  // Collects the viewers that have ended; call now and then (the monitoring tick does).
  void Reap();
  std::size_t Running() const { return children_.size(); }

 private:
  std::vector<pid_t> children_;
};

}  // namespace orvik
