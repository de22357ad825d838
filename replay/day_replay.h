#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "replay/wall_time.h"
#include "settings/settings.h"

namespace orvik::replay {

enum class AlarmKind { HighField, VeryHighField, Delta, Lightning };

inline constexpr AlarmKind kAllAlarmKinds[] = {AlarmKind::HighField, AlarmKind::VeryHighField, AlarmKind::Delta,
                                               AlarmKind::Lightning};

// "high-field", "very-high-field", "delta", "lightning".
std::string_view AlarmKindName(AlarmKind kind);
std::optional<AlarmKind> AlarmKindNamed(std::string_view name);

// One lightning detection inside the outermost ring: when, and how far in the unit of "LA Unit".
struct Detection {
  WallSeconds time = 0;
  int distance = 0;
};

// One alarm from its Active entry to its end (the Clear entry; for the delta alarm, which has no
// Clear entry, the evaluation that found it over).
struct Episode {
  int source = 0;
  std::string sourceName;
  AlarmKind kind = AlarmKind::HighField;
  WallSeconds start = 0;
  WallSeconds end = 0;
  // Still on when the file ended: end is then the file's last second.
  bool open = false;
  // The lightning alarm's detections, the one that raised it first; empty for the field alarms.
  std::vector<Detection> detections;
};

// What a data file's name tells: "<source name>-MMDDYYYY.orvik".
struct DayFileName {
  std::string sourceName;
  LocalTime day;
};
std::optional<DayFileName> ReadDayFileName(std::string_view path);

// What the replay of one data file found.
struct DayResult {
  std::vector<Episode> episodes;
  std::size_t readings = 0;  // the data lines replayed
  WallSeconds first = 0;     // the time of the first data line and of the last; 0 when none
  WallSeconds last = 0;
  std::size_t unreadable = 0;  // the lines that were not data lines, left out
  // Several lines in one second: every sentence was logged, so lightning detection ran too.
  bool highResolution = false;
};

// Replays one source's day file through the alarm and lightning code Orvik runs: every data line
// becomes the sentence it was logged from, parsed by the same parser with the file's time as the
// clock, and the monitoring tick runs once for each second of the file's time, after that second's
// lines. A file with one line a second (normal resolution: a line every tenth sentence) has each
// line stand for the ten sentences of its display cycle, and lightning detection stays off, for it
// needs every sentence.
//
// The tick falls at the end of each second here, where Orvik's timer falls anywhere inside it: an
// entry the tick writes (a field alarm's Active and every Clear) can be one second later in Orvik's
// event log than in the replay. Detections, and so the lightning alarm's start, are to the second.
//
// settings.sources[sourceIndex] holds the alarm settings replayed. For the run the source is the
// only one enabled and logs nothing (and its lightning alarm is off for a normal-resolution file);
// the sources' settings are as before when the replay returns. No sound is played.
// Returns false, with error set, when the file cannot be read.
bool ReplayDay(Settings& settings, int sourceIndex, const std::string& path, DayResult& result, std::string& error);

// The same for a file's content; day gives the date of its lines.
DayResult ReplayDayText(Settings& settings, int sourceIndex, const LocalTime& day, std::string_view text);

}  // namespace orvik::replay
