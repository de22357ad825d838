#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace orvik {

// What the event log says of a broker connection: its first connection, each loss and each return
// (once per episode, however many attempts fail in between), with the messages dropped meanwhile.
// A broker that drops the connection again and again (a second client with the same id, a broker
// overloaded) would flood the log: at most kLossesLogged losses an hour are written; the rest are
// counted in the next entry written.
class BrokerEpisodes {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kLossesLogged = 10;
  static constexpr std::chrono::hours kWindow{1};

  // broker names the broker in the entries ("host:port"), as the log may hold it.
  explicit BrokerEpisodes(std::string broker) : broker_(std::move(broker)) {}

  // The text of the entry (after "SYSTEM ") for a change of the connection, or nothing. why is the library's reason for
  // a loss; dropped the client's count of dropped messages so far.
  std::optional<std::string> Changed(bool connected, const std::string& why, std::uint64_t dropped,
                                     Clock::time_point now);

 private:
  std::string broker_;
  bool everConnected_ = false;
  bool up_ = false;
  bool lossLogged_ = false;  // the current loss was written
  std::uint64_t droppedAtLoss_ = 0;
  std::uint64_t lossesNotLogged_ = 0;
  std::deque<Clock::time_point> losses_;  // of the last kWindow that were written
};

}  // namespace orvik
