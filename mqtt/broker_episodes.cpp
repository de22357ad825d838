#include "mqtt/broker_episodes.h"

#include "base/text_escape.h"

namespace orvik {

std::optional<std::string> BrokerEpisodes::Changed(bool connected, const std::string& why, std::uint64_t dropped,
                                                   Clock::time_point now) {
  if (connected == up_ && (connected || lossLogged_ || everConnected_)) return std::nullopt;
  const std::string name = "MQTT broker " + broker_;
  if (connected) {
    up_ = true;
    if (!everConnected_) {
      everConnected_ = true;
      return name + " connected.";
    }
    if (!lossLogged_) return std::nullopt;
    std::string entry =
        name + " found again; " + std::to_string(dropped - droppedAtLoss_) + " messages dropped while it was away.";
    return entry;
  }
  up_ = false;
  droppedAtLoss_ = dropped;
  while (!losses_.empty() && now - losses_.front() >= kWindow) losses_.pop_front();
  if (losses_.size() >= kLossesLogged) {
    lossLogged_ = false;
    ++lossesNotLogged_;
    return std::nullopt;
  }
  losses_.push_back(now);
  lossLogged_ = true;
  std::string entry = everConnected_ ? name + " lost (" + EscapedForLog(why) + ")"
                                     : name + " cannot be reached (" + EscapedForLog(why) + ")";
  if (lossesNotLogged_ > 0) {
    entry += "; " + std::to_string(lossesNotLogged_) + " more losses not logged";
    lossesNotLogged_ = 0;
  }
  return entry + "; publishing waits for it.";
}

}  // namespace orvik
