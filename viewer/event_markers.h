#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

// The source and day a data file is named for: "<source name>-MMDDYYYY.orvik".
struct DataFileDay {
  std::string source;
  int month = 1;
  int day = 1;
  int year = 2000;

  friend bool operator==(const DataFileDay&, const DataFileDay&) = default;
};
// From a file name (no folder); none when the name is not of that form.
std::optional<DataFileDay> ParseDataFileName(std::string_view fileName);

// The alarms and detections of the event log drawn on the viewer's time axis.
enum class EventKind { kHighField, kVeryHighField, kDelta, kLightningAlarm, kLightningDetected };

struct EventMarker {
  double time = 0;  // the ChartTime of the entry's time of day, on the day every file is drawn on
  EventKind kind = EventKind::kHighField;
  bool clear = false;  // the end of an alarm rather than its start
  std::string text;    // "HH:MM:SS " and the entry text, control bytes shown as "?"

  friend bool operator==(const EventMarker&, const EventMarker&) = default;
};

// At most this many markers are taken from one log for one file.
inline constexpr std::size_t kMaxEventMarkers = 5000;

// The markers of the entries of the log at logPath written on day for day.source, in the log's
// order. The entries are recognised by the log's own wordings (records/event_wording.h), knowing
// the names of the sources whose data files lie beside the log, so that an entry of a source whose
// name begins with day.source ("Mill 1 High" beside "Mill 1") is not taken for one of day.source.
// Nothing when the log is missing or unreadable. Lines longer than an entry can be are skipped.
std::vector<EventMarker> ReadEventMarkers(const std::string& logPath, const DataFileDay& day);

}  // namespace orvik
