#include "tools/sim_timeline.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace orvik::sim {

namespace {

// The storm demo: within its first minute the field passes both alarm setpoints and discharges
// light the rings at 18, 12 and 6 miles; then the storm stays overhead and moves off.
constexpr std::string_view kStormTimeline = R"(# The storm demo.
0:00 fair 0.6 0.05
0:05 storm -9.5 40 240 120 0.4
0:20 lightning 17
0:27 lightning 11
0:34 lightning 7
0:41 lightning 3
0:50 flashes 24 300 2 20
7:30 end
)";

constexpr std::string_view kFairTimeline = R"(# Fair weather for ten minutes.
0:00 fair 0.6 0.05
10:00 end
)";

// Every fault once, far enough apart that each one is reported on its own; the silence and the
// disconnect outlast the 30 seconds after which a source counts as lost.
constexpr std::string_view kFaultsTimeline = R"(# Every fault once.
0:00 fair 0.6 0.05
0:10 rotor 15
0:35 selftest 15
1:00 badsum 1
1:10 broken 1
1:20 garbage 14
1:30 silence 40
2:30 disconnect 40
3:30 lightning 9
4:00 end
)";

struct Builtin {
  std::string_view name;
  std::string_view text;
};
constexpr std::array<Builtin, 3> kBuiltins = {{
    {"storm", kStormTimeline},
    {"fair", kFairTimeline},
    {"faults", kFaultsTimeline},
}};

struct CommandInfo {
  std::string_view name;
  EventKind kind;
};
constexpr std::array<CommandInfo, 12> kCommands = {{
    {"fair", EventKind::kFair},
    {"storm", EventKind::kStorm},
    {"lightning", EventKind::kLightning},
    {"flashes", EventKind::kFlashes},
    {"rotor", EventKind::kRotor},
    {"selftest", EventKind::kSelfTest},
    {"silence", EventKind::kSilence},
    {"disconnect", EventKind::kDisconnect},
    {"badsum", EventKind::kBadChecksum},
    {"broken", EventKind::kBroken},
    {"garbage", EventKind::kGarbage},
    {"end", EventKind::kEnd},
}};

constexpr double kDefaultFairNoise = 0.05;
constexpr double kDefaultStormNoise = 0.3;
constexpr int kDefaultGarbageBytes = 14;
constexpr int kDefaultNearestFlash = 2;
constexpr int kDefaultFarthestFlash = 20;
constexpr double kFieldLimit = 99.0;
constexpr double kNoiseLimit = 10.0;
constexpr int kCountLimit = 1000;
constexpr int kGarbageLimit = 10000;
constexpr double kTailAfterLastEvent = 60.0;

std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::optional<double> ParseNumber(std::string_view word) {
  double value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int> ParseWhole(std::string_view word) {
  int value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// "90", "12.5" or "1:30" (minutes and seconds below 60).
std::optional<double> ParseTime(std::string_view word) {
  const std::size_t colon = word.find(':');
  if (colon == std::string_view::npos) {
    const auto seconds = ParseNumber(word);
    if (!seconds || *seconds < 0) return std::nullopt;
    return seconds;
  }
  const auto minutes = ParseWhole(word.substr(0, colon));
  const auto seconds = ParseNumber(word.substr(colon + 1));
  if (!minutes || !seconds || *minutes < 0 || *seconds < 0 || *seconds >= 60) return std::nullopt;
  return *minutes * 60.0 + *seconds;
}

std::string FormatNumber(double value) {
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return {buffer.data(), result.ptr};
}

// Reads the arguments of one command; each check names what is wrong in error.
class Arguments {
 public:
  Arguments(const std::vector<std::string_view>& words, std::string& error) : words_(words), error_(error) {}

  std::size_t Count() const { return words_.size() - 2; }

  bool Number(std::size_t i, const char* what, double low, double high, double& out) {
    const auto value = ParseNumber(words_[i + 2]);
    if (!value || *value < low || *value > high) {
      error_ = std::string(what) + " must be a number from " + FormatNumber(low) + " to " + FormatNumber(high) +
               ", not \"" + std::string(words_[i + 2]) + "\"";
      return false;
    }
    out = *value;
    return true;
  }

  bool Whole(std::size_t i, const char* what, int low, int high, int& out) {
    const auto value = ParseWhole(words_[i + 2]);
    if (!value || *value < low || *value > high) {
      error_ = std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
               std::to_string(high) + ", not \"" + std::string(words_[i + 2]) + "\"";
      return false;
    }
    out = *value;
    return true;
  }

  bool Seconds(std::size_t i, double& out) {
    const auto value = ParseNumber(words_[i + 2]);
    if (!value || *value <= 0) {
      error_ = "the length must be a number of seconds above 0, not \"" + std::string(words_[i + 2]) + "\"";
      return false;
    }
    out = *value;
    return true;
  }

  bool Expect(std::size_t fewest, std::size_t most, const char* usage) {
    if (Count() >= fewest && Count() <= most) return true;
    error_ = std::string("expected \"") + usage + "\"";
    return false;
  }

 private:
  const std::vector<std::string_view>& words_;
  std::string& error_;
};

bool ParseArguments(const std::vector<std::string_view>& words, Event& e, std::string& error) {
  Arguments a(words, error);
  switch (e.kind) {
    case EventKind::kFair:
      e.noise = kDefaultFairNoise;
      return a.Expect(1, 2, "TIME fair LEVEL [NOISE]") &&
             a.Number(0, "the level", -kFieldLimit, kFieldLimit, e.level) &&
             (a.Count() < 2 || a.Number(1, "the noise", 0, kNoiseLimit, e.noise));
    case EventKind::kStorm:
      e.noise = kDefaultStormNoise;
      return a.Expect(4, 5, "TIME storm PEAK RISE HOLD FALL [NOISE]") &&
             a.Number(0, "the peak", -kFieldLimit, kFieldLimit, e.level) && a.Number(1, "the rise", 0, 1e6, e.rise) &&
             a.Number(2, "the hold", 0, 1e6, e.hold) && a.Number(3, "the fall", 0, 1e6, e.fall) &&
             (a.Count() < 5 || a.Number(4, "the noise", 0, kNoiseLimit, e.noise));
    case EventKind::kLightning:
      return a.Expect(0, 1, "TIME lightning [MILES]") &&
             (a.Count() < 1 || a.Whole(0, "the distance", kNearestDischarge, kFarthestDischarge, e.distance));
    case EventKind::kFlashes:
      e.distance = kDefaultNearestFlash;
      e.farthest = kDefaultFarthestFlash;
      if (!a.Expect(2, 4, "TIME flashes COUNT SECONDS [NEAREST FARTHEST]") ||
          !a.Whole(0, "the count", 1, kCountLimit, e.count) || !a.Seconds(1, e.seconds)) {
        return false;
      }
      if (a.Count() == 3) return a.Expect(4, 4, "TIME flashes COUNT SECONDS [NEAREST FARTHEST]");
      if (a.Count() == 4 && (!a.Whole(2, "the nearest distance", kNearestDischarge, kFarthestDischarge, e.distance) ||
                             !a.Whole(3, "the farthest distance", e.distance, kFarthestDischarge, e.farthest))) {
        return false;
      }
      return true;
    case EventKind::kRotor:
    case EventKind::kSelfTest:
    case EventKind::kSilence:
    case EventKind::kDisconnect:
      return a.Expect(1, 1, "TIME COMMAND SECONDS") && a.Seconds(0, e.seconds);
    case EventKind::kBadChecksum:
    case EventKind::kBroken:
      e.count = 1;
      return a.Expect(0, 1, "TIME COMMAND [COUNT]") &&
             (a.Count() < 1 || a.Whole(0, "the count", 1, kCountLimit, e.count));
    case EventKind::kGarbage:
      e.count = kDefaultGarbageBytes;
      return a.Expect(0, 1, "TIME garbage [BYTES]") &&
             (a.Count() < 1 || a.Whole(0, "the byte count", 1, kGarbageLimit, e.count));
    case EventKind::kEnd:
      return a.Expect(0, 0, "TIME end");
  }
  return false;
}

std::string_view CommandName(EventKind kind) {
  for (const CommandInfo& c : kCommands) {
    if (c.kind == kind) return c.name;
  }
  return "?";
}

double Finish(const Event& e) {
  switch (e.kind) {
    case EventKind::kStorm:
      return e.time + e.rise + e.hold + e.fall;
    case EventKind::kFlashes:
    case EventKind::kRotor:
    case EventKind::kSelfTest:
    case EventKind::kSilence:
    case EventKind::kDisconnect:
      return e.time + e.seconds;
    default:
      return e.time;
  }
}

}  // namespace

bool ParseTimeline(std::string_view text, std::string_view origin, Timeline& timeline, std::string& error) {
  std::vector<Event> added;
  int lineNumber = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    ++lineNumber;
    line = line.substr(0, line.find('#'));
    const std::vector<std::string_view> words = SplitWords(line);
    if (words.empty()) continue;

    const std::string where = std::string(origin) + ":" + std::to_string(lineNumber) + ": ";
    Event e;
    const auto time = ParseTime(words[0]);
    if (!time) {
      error = where + "\"" + std::string(words[0]) + "\" is not a time (seconds, or minutes:seconds)";
      return false;
    }
    e.time = *time;
    if (words.size() < 2) {
      error = where + "a command must follow the time";
      return false;
    }
    const auto* const command =
        std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandInfo& c) { return c.name == words[1]; });
    if (command == kCommands.end()) {
      error = where + "unknown command \"" + std::string(words[1]) + "\"";
      return false;
    }
    e.kind = command->kind;
    std::string problem;
    if (!ParseArguments(words, e, problem)) {
      error = where + problem;
      return false;
    }
    added.push_back(e);
  }
  timeline.events.insert(timeline.events.end(), added.begin(), added.end());
  std::stable_sort(timeline.events.begin(), timeline.events.end(),
                   [](const Event& a, const Event& b) { return a.time < b.time; });
  return true;
}

std::optional<std::string_view> BuiltinTimeline(std::string_view name) {
  for (const Builtin& b : kBuiltins) {
    if (b.name == name) return b.text;
  }
  return std::nullopt;
}

std::vector<std::string_view> BuiltinNames() {
  std::vector<std::string_view> names;
  names.reserve(kBuiltins.size());
  for (const Builtin& b : kBuiltins) names.push_back(b.name);
  return names;
}

std::string FormatEvent(const Event& e) {
  std::string line = FormatNumber(e.time) + " " + std::string(CommandName(e.kind));
  const auto add = [&line](const std::string& word) { line += " " + word; };
  switch (e.kind) {
    case EventKind::kFair:
      add(FormatNumber(e.level));
      add(FormatNumber(e.noise));
      break;
    case EventKind::kStorm:
      for (const double v : {e.level, e.rise, e.hold, e.fall, e.noise}) add(FormatNumber(v));
      break;
    case EventKind::kLightning:
      if (e.distance != 0) add(std::to_string(e.distance));
      break;
    case EventKind::kFlashes:
      add(std::to_string(e.count));
      add(FormatNumber(e.seconds));
      add(std::to_string(e.distance));
      add(std::to_string(e.farthest));
      break;
    case EventKind::kRotor:
    case EventKind::kSelfTest:
    case EventKind::kSilence:
    case EventKind::kDisconnect:
      add(FormatNumber(e.seconds));
      break;
    case EventKind::kBadChecksum:
    case EventKind::kBroken:
    case EventKind::kGarbage:
      add(std::to_string(e.count));
      break;
    case EventKind::kEnd:
      break;
  }
  return line;
}

double TimelineLength(const Timeline& timeline) {
  double last = 0;
  for (const Event& e : timeline.events) {
    if (e.kind == EventKind::kEnd) return e.time;
    last = std::max(last, Finish(e));
  }
  return last + kTailAfterLastEvent;
}

}  // namespace orvik::sim
