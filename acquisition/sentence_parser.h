#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "acquisition/data_source.h"
#include "alarms/alarm_checks.h"
#include "base/clock.h"
#include "base/monitor_events.h"
#include "records/data_logger.h"
#include "records/event_log.h"
#include "settings/settings.h"

namespace orvik {

// Turns the sentences the reader threads cut from their streams into readings: validation, the
// field in kV/m, the display cycle every tenth sentence, the data lines, the field alarm checks,
// "Signal Regained" and lightning detection. One parser serves every source; the main window owns
// it and the reader threads call it.
class SentenceParser {
 public:
  SentenceParser(const Settings& settings, EventLog& events, AlarmChecks& checks, const Clock& clock);

  // Parses one sentence of source under parserLock. text is the piece the reader cut (for a serial
  // or USB source from one "$" up to the next). Returns false only when the text is not a sentence
  // of the right structure; a failed checksum and every accepted sentence return true. An accepted
  // sentence allocates nothing.
  bool ParseSentence(std::string_view text, DataSource& source, DataLogger& logger);

  // Where a source's return after a data loss is reported besides the event log; none when null.
  // Set under parserLock.
  void SetEventSink(EventSink* sink) { eventSink_ = sink; }

  // byteCount bytes without a sentence start were dropped from source's stream: an entry counted
  // like a bad sentence.
  void ReportDropped(DataSource& source, std::size_t byteCount);

  // Writes "[name] N more bad data sentences not logged" for every source whose minute is over
  // with entries held back. Called by the monitoring tick, so a flood's last minute is reported too.
  void ReportHeldBack();

  // Bad input of one source writes at most this many entries a minute; the rest are counted.
  static constexpr int kBadDataEntriesPerMinute = 20;
  static constexpr std::chrono::seconds kBadDataWindow{60};
  // At most this many bytes of a bad sentence are quoted in its entry.
  static constexpr std::size_t kQuotedBytes = 64;

  // Sentences of source index since the program started: accepted, and rejected for their structure
  // or checksum. Any thread.
  struct SentenceCounts {
    std::uint64_t parsed = 0;
    std::uint64_t bad = 0;
  };
  SentenceCounts CountsOf(int index) const;

 private:
  // How much bad data one source has written in its current minute, under parserLock.
  struct BadDataBudget {
    bool started = false;
    std::chrono::steady_clock::time_point windowStart;
    int written = 0;
    std::uint64_t heldBack = 0;
  };

  void RejectSentence(int index, const DataSourceSettings& config, EntryKind reason, std::string_view text);
  // Writes entry unless the source's budget for the minute is spent.
  void WriteBadData(int index, const std::string& name, EventEntry entry);
  void WriteHeldBack(BadDataBudget& budget, int index, const std::string& name);

  const Settings& settings_;
  EventLog& events_;
  AlarmChecks& checks_;
  const Clock& clock_;
  EventSink* eventSink_ = nullptr;
  std::array<BadDataBudget, kMaxDataSources> budgets_{};
  std::array<std::atomic<std::uint64_t>, kMaxDataSources> parsed_{};
  std::array<std::atomic<std::uint64_t>, kMaxDataSources> bad_{};
};

// The bytes of a bad sentence as its entry quotes them: CR and LF left out, no more than maxBytes of
// the text ("..." marking a cut), escaped as EscapedForLog does.
std::string QuotedBadData(std::string_view text, std::size_t maxBytes);

}  // namespace orvik
