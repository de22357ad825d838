#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <variant>
#include <vector>

#include "base/status_colour.h"

namespace orvik {

// What the threads post to the main window, handled in order on the user-interface thread. Each
// names the source (0 to 3) it concerns.
namespace notification {
// The source has been silent too long: it is restarted and its data loss written.
struct DataLost {
  int source = 0;
  friend bool operator==(const DataLost&, const DataLost&) = default;
};
// The source's status colour changed.
struct ColourChanged {
  int source = 0;
  StatusColour colour = StatusColour::Grey;
  friend bool operator==(const ColourChanged&, const ColourChanged&) = default;
};
// The network reader connected to its peer.
struct NetworkConnected {
  int source = 0;
  friend bool operator==(const NetworkConnected&, const NetworkConnected&) = default;
};
// The network reader's first connection attempt of a run failed.
struct NetworkFailed {
  int source = 0;
  friend bool operator==(const NetworkFailed&, const NetworkFailed&) = default;
};
// The serial reader could not open or set up its port; step says which part failed.
struct SerialFailed {
  enum class Step { Open, GetState, SetState, SetTimeouts };
  int source = 0;
  Step step = Step::Open;
  friend bool operator==(const SerialFailed&, const SerialFailed&) = default;
};
}  // namespace notification

using Notification = std::variant<notification::DataLost, notification::ColourChanged, notification::NetworkConnected,
                                  notification::NetworkFailed, notification::SerialFailed>;

// The source a notification concerns.
inline int SourceOf(const Notification& n) {
  return std::visit([](const auto& item) { return item.source; }, n);
}

// The main window's queue. Any thread posts; posting never waits for the user-interface thread
// (the queue's lock is a leaf lock held for one push or one swap). The user-interface thread takes
// everything posted so far, in order.
class NotificationQueue {
 public:
  // Called after each post, on the posting thread, to get the user-interface thread to drain the
  // queue; it must not block (the GUI queues an event). Set before any thread posts.
  void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }

  void Post(const Notification& n);
  // Everything posted so far, oldest first.
  std::vector<Notification> TakeAll();

 private:
  std::mutex lock_;
  std::deque<Notification> pending_;
  std::function<void()> wake_;
};

}  // namespace orvik
