#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace orvik {

// A status change posted to the main window: a code and two integers, handled in order on the
// user-interface thread.
struct Notification {
  std::uint32_t code = 0;
  std::int32_t first = 0;
  std::int32_t second = 0;
  friend bool operator==(const Notification&, const Notification&) = default;
};

namespace notification_code {
inline constexpr std::uint32_t kDataLost = 121;               // 0, source index
inline constexpr std::uint32_t kStatusColour = 127;           // source index, 0x00BBGGRR colour
inline constexpr std::uint32_t kNetworkConnected = 1025;      // 0, source index
inline constexpr std::uint32_t kNetworkFailed = 1027;         // 0, source index
inline constexpr std::uint32_t kSerialTimeoutsFailed = 1029;  // 0, source index
inline constexpr std::uint32_t kSerialSetStateFailed = 1030;  // 0, source index
inline constexpr std::uint32_t kSerialGetStateFailed = 1031;  // 0, source index
inline constexpr std::uint32_t kSerialOpenFailed = 1032;      // 0, source index
}  // namespace notification_code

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
