#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replay/day_replay.h"

namespace orvik::replay {

// A storm: from the first alarm to the all clear, the moment no alarm of the source is on. Alarms
// that overlap or touch (one starts in the second another ends) belong to the same storm.
struct Storm {
  WallSeconds start = 0;
  WallSeconds end = 0;
  std::vector<Episode> alarms;  // by start
};

// The storms of one source's day, in time order.
std::vector<Storm> GroupStorms(std::vector<Episode> episodes);

// The closest lightning detection of the storm's lightning alarms; none without one.
std::optional<Detection> ClosestDetection(const Storm& storm);

// The storm's detections counted by the ring they fall in (RingFor: the smallest ring range at or
// beyond the distance), keyed by that range; detections beyond the outermost ring under 0.
std::map<int, int> DetectionsPerRing(const Storm& storm, std::string_view ringRanges);

// Seconds under each alarm kind (end - start of each episode), in kAllAlarmKinds order.
std::array<WallSeconds, 4> TimeUnderAlarm(const std::vector<Episode>& episodes);

// The episodes the event log text shows for source on day (local date): an alarm runs from its
// Active entry to its Clear entry; "Lightning Detected at N ..." entries join the lightning alarm
// they fall in (or the one they raise, in the same second). The delta alarm, which logs no Clear,
// lasts deltaSeconds from its Active entry (Orvik's "DA Duration"). An alarm still on at the day's
// last entry of the source ends at dayEnd and is open.
std::vector<Episode> LoggedEpisodes(std::string_view logText, const std::string& source, const LocalTime& day,
                                    WallSeconds deltaSeconds, WallSeconds dayEnd);

}  // namespace orvik::replay
