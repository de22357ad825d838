#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "acquisition/sentence_parser.h"
#include "alarms/alarm_checks.h"
#include "base/clock.h"
#include "base/monitor_tap.h"
#include "monitor/data_source.h"
#include "records/data_logger.h"
#include "records/event_entry.h"
#include "records/event_log.h"
#include "settings/source_config.h"

namespace orvik {

// One source's way from a sentence to everything that uses its readings. Its reader thread hands
// it each piece it cut (Take); the parser turns the piece into a reading or a rejection, and the
// pipeline hands each reading, in order, to the display (every tenth: the numeric display, the chart
// batch and the status feed's reading), the data logger, and the alarms (TakeReading: the field
// checks each display cycle, lightning detection each reading); a rejection becomes a bad data
// entry, at most kBadDataEntriesPerMinute a minute.
//
// Threads and locks: Take and Dropped run on the source's reader thread, one reader at a time (a
// reader given up at a stop may still finish its piece); nothing in here waits for another source.
// The configuration is an immutable SourceConfig the user-interface thread swaps in (SetConfig)
// under the pipeline's config lock; Take copies the pointer once per piece, so a reading is handled
// by one configuration from start to end and a reader never waits for a reload. The bad data
// budget is guarded by the pipeline's budget lock (reader and tick). The counts are atomics.
class SourcePipeline {
 public:
  // Bad input of one source writes at most this many entries a minute; the rest are counted.
  static constexpr int kBadDataEntriesPerMinute = 20;
  static constexpr std::chrono::seconds kBadDataWindow{60};
  // At most this many bytes of a bad sentence are quoted in its entry.
  static constexpr std::size_t kQuotedBytes = 64;

  struct Parts {
    DataSource& source;
    DataLogger& logger;
    AlarmChecks& alarms;
    AlarmState& alarmState;
    EventLog& events;
    const Clock& clock;
    // The status feed's reading of each display cycle; none when null. Must take the call from
    // the reader thread without waiting.
    MonitorTap* tap = nullptr;
  };
  SourcePipeline(Parts parts, std::shared_ptr<const SourceConfig> config);

  // Reader thread: parses piece and hands on the reading, or writes the rejection. Returns false
  // only when the piece is not a sentence of the right structure. An accepted sentence allocates
  // nothing.
  bool Take(std::string_view piece);
  // Reader thread: byteCount bytes without a sentence start were dropped; an entry counted like a
  // bad sentence.
  void Dropped(std::size_t byteCount);

  // The configuration used from the next piece on (user-interface thread).
  void SetConfig(std::shared_ptr<const SourceConfig> config);
  std::shared_ptr<const SourceConfig> Config() const;

  // Writes "[name] N more bad data sentences not logged" when the source's minute is over with
  // entries held back. Called by the monitoring tick, so a flood's last minute is reported too.
  void ReportHeldBack();

  // Sentences since the program started: accepted, and rejected for their structure or checksum.
  // Any thread.
  struct Counts {
    std::uint64_t parsed = 0;
    std::uint64_t bad = 0;
  };
  Counts SentenceCounts() const { return {parsed_.load(), bad_.load()}; }

 private:
  void Accept(const Reading& reading, const SourceConfig& config);
  // Writes entry unless the budget for the minute is spent.
  void WriteBadData(const SourceConfig& config, EventEntry entry);
  // Under budgetLock_.
  void WriteHeldBack(const SourceConfig& config);

  Parts parts_;

  mutable std::mutex configLock_;  // the pipeline's config lock: config_, held for one copy or swap
  std::shared_ptr<const SourceConfig> config_;

  // How much bad data the source has written in its current minute.
  std::mutex budgetLock_;  // the pipeline's budget lock: the four fields below
  bool budgetStarted_ = false;
  std::chrono::steady_clock::time_point windowStart_;
  int written_ = 0;
  std::uint64_t heldBack_ = 0;

  std::atomic<std::uint64_t> parsed_{0};
  std::atomic<std::uint64_t> bad_{0};
};

}  // namespace orvik
