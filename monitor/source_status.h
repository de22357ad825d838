#pragma once

#include <string>

#include "alarms/threat_summary.h"

namespace orvik {

// What the operator must see of one enabled source each second: whether its readings are live,
// and if not why, and what its alarms say of the threat. The monitor builds it at every tick for
// every enabled source; the desktop window and text views show it.
struct SourceStatus {
  bool live = false;      // a reading arrived within Monitor::kStaleSeconds
  int silentSeconds = 0;  // since the last reading, or since the source was first started
  // Why there are no live readings, such as "No data from /dev/ttyUSB0 for 45 s", "Port
  // /dev/ttyUSB9 missing" or "Connecting to mill:3000..."; empty while live.
  std::string reason;
  ThreatSummary threat;

  friend bool operator==(const SourceStatus&, const SourceStatus&) = default;
};

}  // namespace orvik
