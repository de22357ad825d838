#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/monitor_events.h"

namespace orvik {

// One command run on events: an executable and its arguments, never through a shell unless the
// user names one as the executable.
struct ActionConfig {
  static constexpr std::chrono::seconds kDefaultTimeLimit{30};
  static constexpr std::chrono::seconds kLongestTimeLimit{3600};

  std::string name;                  // for the event log; the executable's file name when not given
  std::vector<MonitorEvent> events;  // the events that run it
  std::vector<std::string> command;  // the executable (a path, or a name looked up in PATH), then its arguments
  std::chrono::seconds timeLimit = kDefaultTimeLimit;
};

// Everything orvik.toml holds. Each capability reads its own table of the one file.
struct OrvikConfig {
  std::vector<ActionConfig> actions;  // the [[action]] tables, in file order
};

// What reading the file gave. A file with any problem gives no configuration at all, and the
// problem names the file, the line and what is wrong; the programs go on without it.
struct ConfigReading {
  bool found = false;  // the file exists
  OrvikConfig config;
  std::string problem;  // empty when the file is good or missing
};

// Reads the configuration file at path; a missing file is no problem.
ConfigReading ReadOrvikConfig(const std::string& path);
// Reads a configuration from text; path names it in the problem.
ConfigReading ParseOrvikConfig(std::string_view text, std::string_view path);

}  // namespace orvik
