#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/notice_poster.h"
#include "base/owned_fd.h"
#include "records/event_log.h"

namespace orvik {

// Writes one source's DataLines to its daily data files (see records/data_file.h). Start opens the
// file of the current day, appending to it when it exists; the first line of a new calendar day
// closes it and opens the new day's file. Lines are held and written ten at a time (counted across
// files), so a reader of the file sees the lines up to the last write. While a file is open no
// other writer may open it (an exclusive advisory lock); readers are not hindered. One lock guards
// everything; the logger reports only after releasing it, to the event log and to the user without
// waiting.
//
// No reading is lost silently, and the file only ever holds whole lines:
// - Every write is checked. When one fails (a full disk, a file too large, an I/O error) the file is
//   cut back to its last whole line, the failure is reported once with its cause, the lines not
//   written are counted, and the file is opened and written again at most once a minute. The first
//   lines written after a failure are reported as "Logging Resumed", with the count.
// - Once a minute the open file is checked: when it was deleted, moved away or replaced, that is
//   reported and the day's file is opened again at its path.
class DataLogger {
 public:
  static constexpr int kLinesPerFlush = 10;
  // After a failure the file is opened and written again with a later line, at most this often.
  static constexpr std::chrono::seconds kRetryInterval{60};
  // How often the open file is checked for having been deleted, moved away or replaced.
  static constexpr std::chrono::seconds kCheckInterval{60};
  static constexpr const char* kErrorTitle = "Logging Error";
  static constexpr const char* kResumedTitle = "Logging Resumed";

  DataLogger(const Clock& clock, EventLog& events, NoticePoster& notices);
  ~DataLogger();
  DataLogger(const DataLogger&) = delete;
  DataLogger& operator=(const DataLogger&) = delete;

  // Keeps prefix and suffix and opens the file for the current local time. When that fails the
  // user is shown the failure ("Logging Error") and the logger stays closed until the next Start.
  // Returns IsOpen().
  bool Start(std::string prefix, std::string suffix);

  // Writes line (a whole DataLine, CR LF included) stamped with time, which decides the day's file.
  // Failures are handled as the class describes; the logger stays open through them. Does nothing
  // when closed.
  void WriteLine(const LocalTime& time, std::string_view line);

  // Whether the logger records: from a successful Start until Close, including while it waits to
  // try again after a failure.
  bool IsOpen() const { return open_.load(); }

  // Since the program started: failed opens and writes of the data files (each retry that fails
  // counts again), and lines not written. Any thread.
  std::uint64_t WriteErrors() const { return writeErrors_.load(); }
  std::uint64_t LinesNotWritten() const { return linesNotWritten_.load(); }

  // Writes the held lines and closes the file.
  void Close();

 private:
  // What to tell the event log and the user once the lock is released.
  struct Report {
    const char* title = nullptr;
    EntryKind kind = EntryKind::LoggingError;
    std::string text;
  };
  using Reports = std::array<std::optional<Report>, 2>;

  // Opens the file of day; on failure returns the failure text and leaves no file open.
  std::optional<std::string> OpenFor(const LocalTime& day);
  // Writes the held lines. On failure cuts the file back to its last whole line, closes it, counts
  // the lines not written and starts a failure episode; the first success after one ends it.
  void WriteHeld(Reports& reports);
  // Whether the open file is no longer the one its path names.
  bool FileWasReplaced() const;
  void CloseFile();
  // Starts a failure episode, reported once; the next attempt comes no earlier than a minute on.
  void Fail(std::string text, Reports& reports);
  void Publish(Reports& reports);

  const Clock& clock_;
  EventLog& events_;
  NoticePoster& notices_;

  std::mutex lock_;
  std::string prefix_;
  std::string suffix_;
  std::string path_;  // the name of the open file
  OwnedFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  LocalTime fileTime_;
  std::atomic<bool> open_{false};
  int linesUntilFlush_ = kLinesPerFlush;
  // Lines not yet written: room for more than kLinesPerFlush of the longest DataLine.
  std::array<char, 1024> held_{};
  std::size_t heldSize_ = 0;
  int heldLines_ = 0;
  // Set from a failure until lines are written again; lines meanwhile are counted in linesLost_.
  bool failing_ = false;
  std::uint64_t linesLost_ = 0;
  std::atomic<std::uint64_t> writeErrors_{0};
  std::atomic<std::uint64_t> linesNotWritten_{0};
  std::chrono::steady_clock::time_point retryAt_;
  std::chrono::steady_clock::time_point checkAt_;
};

}  // namespace orvik
