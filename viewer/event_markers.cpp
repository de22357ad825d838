#include "viewer/event_markers.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include "acquisition/chart_time.h"
#include "base/text_escape.h"
#include "records/event_wording.h"

namespace orvik {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number of count digits at text[at]; -1 when they are not all digits.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int n = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!IsDigit(text[i])) return -1;
    n = (n * 10) + (text[i] - '0');
  }
  return n;
}

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// The marker's kind and whether it ends an alarm, for the alarms and detections.
std::optional<std::pair<EventKind, bool>> MarkerKind(EntryKind kind) {
  if (kind == EntryKind::LightningDetected) return std::pair{EventKind::kLightningDetected, false};
  const std::optional<AlarmChange> change = AlarmChangeOf(kind);
  if (!change) return std::nullopt;
  constexpr std::array kKinds = {EventKind::kHighField, EventKind::kVeryHighField, EventKind::kDelta,
                                 EventKind::kLightningAlarm};
  return std::pair{kKinds.at(static_cast<std::size_t>(change->alarm)), change->clear};
}

// The names entries may begin with, as the log writes them: source first (index 0), then the other
// sources whose data files lie in folder.
std::vector<std::string> SourceNames(const std::filesystem::path& folder, const std::string& source) {
  std::set<std::string> others;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (const std::optional<DataFileDay> file = ParseDataFileName(it->path().filename().string())) {
      others.insert(file->source);
    }
  }
  others.erase(source);
  std::vector<std::string> names{EscapedForLog(source)};
  for (const std::string& name : others) names.push_back(EscapedForLog(name));
  return names;
}

}  // namespace

std::optional<DataFileDay> ParseDataFileName(std::string_view fileName) {
  constexpr std::string_view kSuffix = ".orvik";
  // "-" + MMDDYYYY + ".orvik" after a name of at least one character.
  constexpr std::size_t kTail = 1 + 8 + kSuffix.size();
  if (fileName.size() <= kTail || fileName.substr(fileName.size() - kSuffix.size()) != kSuffix) return std::nullopt;
  const std::size_t dash = fileName.size() - kTail;
  if (fileName[dash] != '-') return std::nullopt;
  const int month = Digits(fileName, dash + 1, 2);
  const int day = Digits(fileName, dash + 3, 2);
  const int year = Digits(fileName, dash + 5, 4);
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 0) return std::nullopt;
  return DataFileDay{std::string(fileName.substr(0, dash)), month, day, year};
}

std::vector<EventMarker> ReadEventMarkers(const std::string& logPath, const DataFileDay& day) {
  std::vector<EventMarker> markers;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(logPath.c_str(), "rb"), &std::fclose);
  if (!file) return markers;
  const std::vector<std::string> names = SourceNames(std::filesystem::path(logPath).parent_path(), day.source);

  // The day's date as the log writes it, "MM/DD/YYYY ".
  std::array<char, 24> date{};
  const int dateLength = std::snprintf(date.data(), date.size(), "%02d/%02d/%d ", day.month, day.day, day.year);
  const std::string_view datePrefix(date.data(), static_cast<std::size_t>(dateLength));

  // An entry is at most a date, a time and a text of a few hundred characters; a longer line is
  // no entry of ours and is skipped.
  constexpr std::size_t kMaxLine = 1024;
  std::string line;
  bool tooLong = false;
  bool more = true;
  while (more && markers.size() < kMaxEventMarkers) {
    line.clear();
    tooLong = false;
    int c = 0;
    while ((c = std::getc(file.get())) != EOF && c != '\n') {
      if (line.size() < kMaxLine) {
        line += static_cast<char>(c);
      } else {
        tooLong = true;
      }
    }
    more = c != EOF;
    if (tooLong) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();

    // "MM/DD/YYYY HH:MM:SS text"
    if (!StartsWith(line, datePrefix)) continue;
    const std::string_view clock = std::string_view(line).substr(datePrefix.size());
    const int hour = Digits(clock, 0, 2);
    const int minute = Digits(clock, 3, 2);
    const int second = Digits(clock, 6, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 || clock.size() < 9 ||
        clock[2] != ':' || clock[5] != ':' || clock[8] != ' ') {
      continue;
    }
    const std::string_view text = clock.substr(9);
    const EventEntry entry = ParseEntry(text, names);
    const std::optional<std::pair<EventKind, bool>> kind = MarkerKind(entry.kind);
    if (entry.SourceIndex() != 0 || !kind) continue;

    EventMarker marker;
    marker.time = ChartTime(LocalTime{2004, 1, 1, hour, minute, second, 0});
    marker.kind = kind->first;
    marker.clear = kind->second;
    marker.text = std::string(clock.substr(0, 9)) + std::string(text);
    for (char& ch : marker.text) {
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    }
    markers.push_back(std::move(marker));
  }
  return markers;
}

}  // namespace orvik
