#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace orvik {

// Told of every entry after it has been written, outside the event log's lock, so it may take a
// leaf lock of its own; it must return at once and must not write to the event log.
class EventLogObserver {
 public:
  virtual ~EventLogObserver() = default;
  virtual void EntryWritten(const LocalTime& time, std::string_view text) = 0;
};

// The event log: one text file to which every thread appends time-stamped lines
//   MM/DD/YYYY hh:mm:ss text CR LF
// (month/day/year, local time). The file is open only for the duration of one entry, or for as long
// as the event log viewer holds it open, in which case entries go through the same open file and the
// viewer's reading position is kept. One lock guards the file and the held-open flag; it is a leaf
// lock: nothing else is called while it is held.
class EventLog {
 public:
  // dataDir is "DataDir": the folder created, when missing, before every entry.
  EventLog(const Clock& clock, std::string dataDir);
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // The full path of the log file ("Data Logging Path" of source 0 + "OrvikEvents.log").
  void SetPath(std::string path);

  // Appends one line with the local time and text. text is written as it stands (a "%" in it is
  // an ordinary character); a line feed in it is written as CR LF. Callable from any thread; the
  // line has been written and flushed when this returns. When the file cannot be opened the entry
  // is dropped and nothing is reported.
  void AddEntry(std::string_view text);

  // Entries since the program started: written and flushed, and lost to a file that could not be
  // opened or written. Any thread.
  std::uint64_t EntriesWritten() const { return entriesWritten_.load(); }
  std::uint64_t EntriesNotWritten() const { return entriesNotWritten_.load(); }

  // Who is told of each entry written from now on; none when null. The observer must outlive the
  // log or be replaced before it ends.
  void SetObserver(EventLogObserver* observer);

  // The event log viewer's side. HoldOpen and ReleaseHold take the lock themselves and return with
  // it released; every other step runs on a Reading, which holds the lock for as long as it lives.

  // Opens the file for the viewer (creating it when missing) unless it is already held, and keeps
  // it open. Returns whether the file is open afterwards; when the open fails nothing is held, so
  // entries go on being written the usual way.
  bool HoldOpen();
  // Closes the held file.
  void ReleaseHold();

  enum class SeekFrom { Start, Current, End };

  class Reading {
   public:
    Reading(Reading&& other) noexcept = default;
    Reading& operator=(Reading&& other) noexcept = default;
    ~Reading() = default;

    // Releases the lock; the Reading must not be used afterwards.
    void UnlockForReading() { lock_.unlock(); }

    // Length of the file in bytes; -1 when the file is not held open.
    long Length();
    // Moves the reading position; returns the new position, -1 on failure.
    long Seek(long offset, SeekFrom from);
    // The next byte (0 to 255), -1 at the end of the file.
    int ReadByte();
    // The next line, without its line feed and without a CR before it; false at the end of the file.
    bool ReadLine(std::string& line);
    // Empties the file and keeps it held open for reading and writing. Returns whether it is open.
    bool ClearFile();

   private:
    friend class EventLog;
    explicit Reading(EventLog& log) : log_(&log), lock_(log.lock_) {}
    EventLog* log_;
    std::unique_lock<std::mutex> lock_;
  };

  // Takes the lock for a series of viewer steps; the lock is released by UnlockForReading or when
  // the Reading ends.
  Reading LockForReading() { return Reading(*this); }

 private:
  void CreateDataDir() const;
  std::FILE* OpenFile() const;
  void CloseFile();

  const Clock& clock_;
  const std::string dataDir_;
  bool heldOpen_ = false;
  std::string path_;
  std::FILE* file_ = nullptr;
  EventLogObserver* observer_ = nullptr;
  std::mutex lock_;
  std::atomic<std::uint64_t> entriesWritten_{0};
  std::atomic<std::uint64_t> entriesNotWritten_{0};
};

// The name of the event log file in source 0's logging folder.
inline constexpr const char* kEventLogFileName = "OrvikEvents.log";

}  // namespace orvik
