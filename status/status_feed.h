#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/monitor_events.h"
#include "base/monitor_tap.h"
#include "records/event_entry.h"
#include "settings/settings.h"
#include "status/status_snapshot.h"

namespace orvik {

class Monitor;

// The status feed: one stream of what the monitor does, fanned out to several consumers (the alarm
// actions, the web server, the MQTT publisher), each unaware of the others.
//
// The monitor reports to it as its EventSink and its MonitorTap; the program publishes a status
// snapshot after each tick (PublishStatus). It passes on to each listener, in the order they
// happened on each thread:
// - the monitor's events (also to plain EventSinks such as the ActionRunner);
// - each event log entry as written: the entry, with the source it speaks of, and its text;
// - each raw piece a source's reader received, before it is parsed;
// - each display cycle's reading;
// - each status snapshot.
//
// Threads and locks: calls come from the reader threads (events, readings and raw pieces, several
// sources at once), from the user-interface thread and from any thread that
// writes the event log. Each is delivered under the feed's listener lock, so a listener removed has
// no call in progress once Remove returns. A listener must therefore return at once, taking nothing
// but a leaf lock of its own (FeedQueue below queues boundedly and never waits), and must not write
// to the event log or call the feed from within a call. The feed's state lock (the latest snapshot,
// the latest readings) is a leaf lock held for a copy.
//
// Lifetime: the feed must outlive the monitor it taps (a reader thread given up at a stop may still
// report until the monitor ends); listeners are removed before they end.

// An event log entry as written: the entry (its time and source) and its text as the log holds it.
struct LoggedEntry {
  const EventEntry& entry;
  std::string_view text;
};

class FeedListener {
 public:
  virtual ~FeedListener() = default;
  virtual void OnEvent(const EventReport& /*report*/) {}
  virtual void OnEntry(const LoggedEntry& /*entry*/) {}
  virtual void OnSentence(int /*sourceIndex*/, std::string_view /*piece*/) {}
  virtual void OnReading(const DisplayReading& /*reading*/) {}
  virtual void OnStatus(const std::shared_ptr<const StatusSnapshot>& /*snapshot*/) {}
};

class StatusFeed final : public EventSink, public MonitorTap {
 public:
  // program names the program in the snapshots: "Orvik" or "orvik-site".
  explicit StatusFeed(std::string program);
  StatusFeed(const StatusFeed&) = delete;
  StatusFeed& operator=(const StatusFeed&) = delete;

  void Add(EventSink& sink);
  void Add(FeedListener& listener);
  // Returns once no call to it is in progress; it gets none afterwards.
  void Remove(EventSink& sink);
  void Remove(FeedListener& listener);

  // User-interface thread, after each tick: takes the snapshot, keeps it as the latest, and passes
  // it to the listeners.
  void PublishStatus(Monitor& monitor, const Settings& settings, const LocalTime& now);
  // The latest snapshot; null before the first. Any thread.
  std::shared_ptr<const StatusSnapshot> Latest() const;

  // EventSink
  void Report(const EventReport& report) override;
  // MonitorTap
  void SentenceReceived(int sourceIndex, std::string_view piece) override;
  void DisplayCycle(const DisplayReading& reading) override;
  void EntryLogged(const EventEntry& entry, std::string_view text) override;

 private:
  const std::string program_;

  std::mutex listenerLock_;  // the feed's listener lock: the lists, held for each delivery
  std::vector<EventSink*> sinks_;
  std::vector<FeedListener*> listeners_;

  mutable std::mutex stateLock_;  // leaf lock: the fields below, held for a copy
  std::shared_ptr<const StatusSnapshot> latest_;
  std::array<std::optional<ShownReading>, kMaxDataSources> readings_;
};

// What a FeedQueue holds of each call, owned.
struct QueuedEntry {
  EventEntry entry;
  std::string text;
};
struct QueuedSentence {
  int sourceIndex = 0;
  std::string piece;
};
struct QueuedReading {
  int sourceIndex = 0;
  ShownReading reading;
  int status = 0;
};
using FeedItem =
    std::variant<EventReport, QueuedEntry, QueuedSentence, QueuedReading, std::shared_ptr<const StatusSnapshot>>;

// A listener that queues what it is given, up to capacity items, for a thread of its consumer to
// take; when full it drops the oldest and counts them. It never waits: a stalled consumer costs at
// most capacity items.
class FeedQueue final : public FeedListener {
 public:
  enum Kinds : unsigned {
    kEvents = 1U << 0U,
    kEntries = 1U << 1U,
    kSentences = 1U << 2U,
    kReadings = 1U << 3U,
    kStatus = 1U << 4U,
    kAll = 0x1FU,
  };
  // kinds: the kinds of item kept; the others are ignored.
  FeedQueue(std::size_t capacity, unsigned kinds);

  // Appends everything queued to out, oldest first, waiting up to timeout for the first item.
  // Returns the number of items dropped since the last Take. Returns at once once closed.
  std::size_t Take(std::vector<FeedItem>& out, std::chrono::milliseconds timeout);
  // Wakes a Take; later ones wait no more.
  void Close();

  void OnEvent(const EventReport& report) override;
  void OnEntry(const LoggedEntry& entry) override;
  void OnSentence(int sourceIndex, std::string_view piece) override;
  void OnReading(const DisplayReading& reading) override;
  void OnStatus(const std::shared_ptr<const StatusSnapshot>& snapshot) override;

 private:
  void Push(FeedItem item);

  const std::size_t capacity_;
  const unsigned kinds_;
  std::mutex lock_;  // leaf lock: the fields below, held for a push or a move
  std::condition_variable ready_;
  std::deque<FeedItem> items_;
  std::size_t dropped_ = 0;
  bool closed_ = false;
};

}  // namespace orvik
