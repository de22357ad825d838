#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/notice_poster.h"
#include "base/owned_fd.h"
#include "records/event_entry.h"

namespace orvik {

// Told of every entry after it has been written, outside the event log's lock, so it may take a
// leaf lock of its own; it must return at once and must not write to the event log.
class EventLogObserver {
 public:
  virtual ~EventLogObserver() = default;
  // entry carries the time it was written at; text is the line's text as written (escaped).
  virtual void EntryWritten(const EventEntry& entry, std::string_view text) = 0;
};

// The event log: one text file to which every thread appends time-stamped lines
//   MM/DD/YYYY hh:mm:ss text CR LF
// (month/day/year, local time). Control characters in the text are written as \xNN
// (EscapedForLog), so that no name or outside text can start a line of its own.
//
// Nothing is lost without a word:
// - The file is opened at the first entry and its descriptor is kept, so that entries are written
//   even when the process has run out of descriptors. Before each entry the path is checked: when
//   the file was deleted or moved away it is opened again at its path, its folder (with its
//   parents) created first when it is gone.
// - When the folder cannot be created or the file cannot be opened there (no permission, a
//   read-only disk), the log is written to the fallback file instead. The first lines written there
//   say which folder failed and why, and the user is told once through the notice poster.
// - Entries that could not be written anywhere are counted; the count is written as an entry of
//   its own before the next entry that can be written.
//
// The event log viewer reads the same file through a stream of its own, whose reading position
// entries leave alone. One lock guards the files, the held-open flag and the count; it is a leaf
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

  // Where the log goes when the folder of the path cannot be used (the default data folder, ending
  // in the separator), and who tells the user so (once); notices may be null.
  void SetFallback(std::string folder, NoticePoster* notices);

  // Appends one line with the local time and the entry's text (FormatEntry). The text is written as
  // it stands (a "%" in it is an ordinary character) except for its control characters, which are
  // escaped. Callable from any thread; the line has been written when this returns. An entry that
  // cannot be written anywhere is counted, as the class describes.
  void Add(EventEntry entry);

  // Entries since the program started: written and flushed, and lost to a file that could not be
  // opened or written. Any thread.
  std::uint64_t EntriesWritten() const { return entriesWritten_.load(); }
  std::uint64_t EntriesNotWritten() const { return entriesNotWritten_.load(); }
  // The file entries are written to now: the path, or the fallback file.
  std::string CurrentPath();

  // Entries not written since the last one that was, to be reported by the next one.
  std::uint64_t EntriesLostUnreported();

  // Who is told of each entry written from now on; none when null. The observer must outlive the
  // log or be replaced before it ends.
  void SetObserver(EventLogObserver* observer);

  // The event log viewer's side. HoldOpen and ReleaseHold take the lock themselves and return with
  // it released; every other step runs on a Reading, which holds the lock for as long as it lives.

  // Opens the file entries are written to for the viewer (creating it when missing) unless it is
  // already held, and keeps it open. Returns whether the file is open afterwards; when the open fails nothing is held,
  // so entries go on being written the usual way.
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
  // What to tell the user once the lock is released.
  struct Notice {
    std::string text;
    bool due = false;
  };

  void CreateDataDir() const;
  // Makes sure the descriptor names the file at the path (or the fallback file); false when
  // neither can be opened, with why_ set.
  bool EnsureWritable(Notice& notice);
  // Opens the file at path, creating its folder with its parents; the error number on failure.
  int OpenAt(const std::string& path);
  bool StillNamed() const;
  // Writes one whole line; false (with why_ set) when it could not be written.
  bool WriteLine(const LocalTime& time, std::string_view text);
  // The viewer's stream, which reads what the descriptor wrote.
  std::FILE* OpenStream() const;
  void CloseFile();
  void CloseDescriptor();

  const Clock& clock_;
  const std::string dataDir_;
  bool heldOpen_ = false;
  std::string path_;
  std::string fallbackFolder_;
  NoticePoster* notices_ = nullptr;
  std::string currentPath_;  // the file fd_ was opened at
  OwnedFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool fallbackAnnounced_ = false;
  std::uint64_t lostUnreported_ = 0;  // entries lost since the last one written
  std::string why_;                   // why the last entry could not be written
  std::FILE* file_ = nullptr;
  EventLogObserver* observer_ = nullptr;
  std::mutex lock_;
  std::atomic<std::uint64_t> entriesWritten_{0};
  std::atomic<std::uint64_t> entriesNotWritten_{0};
};

// The name of the event log file in source 0's logging folder.
inline constexpr const char* kEventLogFileName = "OrvikEvents.log";

}  // namespace orvik
