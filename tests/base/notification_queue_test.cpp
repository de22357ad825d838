#include "base/notification_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orvik {
namespace {

TEST(NotificationQueue, KeepsEachPostersOrderAndWakesTheDrainer) {
  NotificationQueue queue;
  std::atomic<int> wakes{0};
  queue.SetWake([&] { wakes.fetch_add(1); });
  constexpr int kPosters = 4;
  constexpr int kEach = 2000;
  std::vector<std::jthread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&queue, p] {
      for (int i = 0; i < kEach; ++i) queue.Post({notification_code::kStatusColour, p, i});
    });
  }
  std::vector<int> next(kPosters, 0);
  int seen = 0;
  while (seen < kPosters * kEach) {
    for (const Notification& n : queue.TakeAll()) {
      ASSERT_EQ(n.second, next[static_cast<std::size_t>(n.first)]++) << "poster " << n.first;
      ++seen;
    }
  }
  EXPECT_GE(wakes.load(), 1);
  EXPECT_TRUE(queue.TakeAll().empty());
}

}  // namespace
}  // namespace orvik
