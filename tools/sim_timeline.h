#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::sim {

// What happens at one moment of a simulated field mill's timeline.
enum class EventKind {
  kFair,         // fair weather from now on: level and noise
  kStorm,        // a storm that approaches, stays and leaves: level (the peak), rise, hold, fall, noise
  kLightning,    // one discharge: distance in miles, 0 for a random one
  kFlashes,      // count discharges within seconds, at distances from distance to farthest miles
  kRotor,        // status digit 1 for seconds
  kSelfTest,     // status digit 2 for seconds
  kSilence,      // nothing sent for seconds
  kDisconnect,   // the network side goes away for seconds (a silence elsewhere)
  kBadChecksum,  // count sentences with a wrong checksum
  kBroken,       // count sentences that fail the structure check
  kGarbage,      // count random bytes after the sentence
  kEnd,          // the timeline ends
};

struct Event {
  double time = 0;  // seconds from the start of the timeline
  EventKind kind = EventKind::kFair;
  double level = 0;    // kV/m: the fair-weather field, or a storm's peak
  double noise = 0;    // kV/m: size of the random variation
  double rise = 0;     // storm: seconds to reach the peak
  double hold = 0;     // storm: seconds at the peak
  double fall = 0;     // storm: seconds back to fair weather
  double seconds = 0;  // length of a fault, a silence or a disconnect; span of flashes
  int count = 0;       // sentences, bytes or discharges
  int distance = 0;    // miles; 0 picks one at random (flashes: the nearest)
  int farthest = 0;    // flashes: the farthest distance in miles

  friend bool operator==(const Event&, const Event&) = default;
};

// Distances a discharge can be placed at: the sentence's resolution limits how far a detectable
// step can reach, and nothing nearer than a mile fits in the field's range.
inline constexpr int kNearestDischarge = 1;
inline constexpr int kFarthestDischarge = 21;

// The events in time order (events at the same moment keep the order they were written in).
struct Timeline {
  std::vector<Event> events;
};

// Reads timeline lines into timeline. Each line is "TIME COMMAND [ARGUMENTS]", TIME in seconds
// ("90", "12.5") or minutes and seconds ("1:30"); "#" starts a comment; blank lines are skipped.
// On a mistake returns false with error naming origin and the line, e.g. "demo.txt:3: ...".
bool ParseTimeline(std::string_view text, std::string_view origin, Timeline& timeline, std::string& error);

// The text of a built-in timeline ("storm", "fair", "faults"), or nothing for an unknown name.
std::optional<std::string_view> BuiltinTimeline(std::string_view name);
std::vector<std::string_view> BuiltinNames();

// One event as a timeline line, which ParseTimeline reads back to the same event.
std::string FormatEvent(const Event& event);

// Where the timeline stops: at its first "end" event, otherwise 60 seconds after its last event
// has finished.
double TimelineLength(const Timeline& timeline);

}  // namespace orvik::sim
