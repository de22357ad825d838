#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/notice_poster.h"
#include "records/event_log.h"

namespace orvik {

// Writes one source's DataLines to its daily data files (see records/data_file.h). Start opens the
// file of the current day, appending to it when it exists; the first line of a new calendar day
// closes it and opens the new day's file. Every tenth line (counted across files) is flushed, so a
// reader of the file sees the lines up to the last flush. While a file is open no other writer may
// open it (an exclusive advisory lock); readers are not hindered. One lock guards everything; the
// logger reports failures only after releasing it.
class DataLogger {
 public:
  static constexpr int kLinesPerFlush = 10;
  // After a data file could not be opened at a change of day, the open is tried again with a later
  // line, at most this often.
  static constexpr std::chrono::seconds kRetryInterval{60};
  static constexpr const char* kErrorTitle = "Logging Error";

  DataLogger(const Clock& clock, EventLog& events, NoticePoster& notices);
  ~DataLogger();
  DataLogger(const DataLogger&) = delete;
  DataLogger& operator=(const DataLogger&) = delete;

  // Keeps prefix and suffix and opens the file for the current local time. When that fails the
  // user is shown the failure ("Logging Error") and the logger stays closed until the next Start.
  // Returns IsOpen().
  bool Start(std::string prefix, std::string suffix);

  // Writes line (a whole DataLine, CR LF included) stamped with time, which decides the day's file.
  // When the new day's file cannot be opened, the failure goes to the event log and to the user
  // without waiting, the line is dropped, and the logger stays open, trying the open again on later
  // lines, so that recording resumes once the cause is cleared. Does nothing when closed.
  void WriteLine(const LocalTime& time, std::string_view line);

  // Whether the logger records: from a successful Start until Close, including while a new day's
  // file waits for its open to be tried again.
  bool IsOpen() const { return open_.load(); }

  void Close();

 private:
  // Opens the file of day; on failure returns the failure text and leaves no file open.
  std::optional<std::string> OpenFor(const LocalTime& day);
  void CloseFile();

  const Clock& clock_;
  EventLog& events_;
  NoticePoster& notices_;

  std::mutex lock_;
  std::string prefix_;
  std::string suffix_;
  std::FILE* file_ = nullptr;
  LocalTime fileTime_;
  std::atomic<bool> open_{false};
  int linesUntilFlush_ = kLinesPerFlush;
  // Set while open with no file: the next open is tried no earlier than retryAt_.
  std::chrono::steady_clock::time_point retryAt_;
};

}  // namespace orvik
