// What the event log says of the broker: once per episode, and never a flood.

#include "mqtt/broker_episodes.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

using std::chrono::minutes;

TEST(BrokerEpisodes, EachLossAndReturnIsWrittenOnce) {
  BrokerEpisodes episodes("mq:1883");
  const auto t0 = BrokerEpisodes::Clock::time_point{};
  struct Step {
    bool connected;
    std::uint64_t dropped;
    const char* entry;  // nullptr: none
  };
  const Step steps[] = {
      {false, 0, "MQTT broker mq:1883 cannot be reached (Connection refused); publishing waits for it."},
      {false, 0, nullptr},
      {true, 5, "MQTT broker mq:1883 connected."},
      {true, 5, nullptr},
      {false, 7, "MQTT broker mq:1883 lost (Connection refused); publishing waits for it."},
      {false, 9, nullptr},
      {true, 19, "MQTT broker mq:1883 found again; 12 messages dropped while it was away."},
  };
  for (const Step& s : steps) {
    const std::optional<std::string> entry = episodes.Changed(s.connected, "Connection refused", s.dropped, t0);
    EXPECT_EQ(entry.value_or("(none)"), s.entry == nullptr ? "(none)" : s.entry);
  }
}

TEST(BrokerEpisodes, ABrokerThatKeepsDroppingUsFillsNoMoreThanTenLossesAnHour) {
  BrokerEpisodes episodes("mq:1883");
  auto now = BrokerEpisodes::Clock::time_point{};
  // Outside bytes in the reason are escaped.
  ASSERT_TRUE(episodes.Changed(true, "", 0, now));
  int written = 0;
  for (int i = 0; i < 30; ++i) {
    now += minutes(1);
    if (const auto lost = episodes.Changed(false, "kicked\r\n", 0, now)) {
      EXPECT_EQ(lost->find('\r'), std::string::npos);
      ++written;
    }
    if (episodes.Changed(true, "", 0, now)) ++written;
  }
  EXPECT_EQ(written, 20);  // ten losses and their returns
  now += minutes(60);
  const auto later = episodes.Changed(false, "kicked", 0, now);
  ASSERT_TRUE(later);
  EXPECT_NE(later->find("; 20 more losses not logged"), std::string::npos) << *later;
}

}  // namespace
}  // namespace orvik
