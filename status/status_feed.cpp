#include "status/status_feed.h"

#include <algorithm>
#include <utility>

#include "monitor/monitor.h"

namespace orvik {

StatusFeed::StatusFeed(std::string program) : program_(std::move(program)) {}

void StatusFeed::Add(EventSink& sink) {
  const std::lock_guard hold(listenerLock_);
  sinks_.push_back(&sink);
}

void StatusFeed::Add(FeedListener& listener) {
  const std::lock_guard hold(listenerLock_);
  listeners_.push_back(&listener);
}

void StatusFeed::Remove(EventSink& sink) {
  const std::lock_guard hold(listenerLock_);
  std::erase(sinks_, &sink);
}

void StatusFeed::Remove(FeedListener& listener) {
  const std::lock_guard hold(listenerLock_);
  std::erase(listeners_, &listener);
}

void StatusFeed::PublishStatus(Monitor& monitor, const Settings& settings, const LocalTime& now) {
  std::array<std::optional<ShownReading>, kMaxDataSources> readings;
  {
    const std::lock_guard hold(stateLock_);
    readings = readings_;
  }
  auto snapshot =
      std::make_shared<const StatusSnapshot>(TakeStatusSnapshot(monitor, settings, now, program_, readings));
  {
    const std::lock_guard hold(stateLock_);
    latest_ = snapshot;
  }
  const std::lock_guard hold(listenerLock_);
  for (FeedListener* listener : listeners_) listener->OnStatus(snapshot);
}

std::shared_ptr<const StatusSnapshot> StatusFeed::Latest() const {
  const std::lock_guard hold(stateLock_);
  return latest_;
}

void StatusFeed::Report(const EventReport& report) {
  const std::lock_guard hold(listenerLock_);
  for (EventSink* sink : sinks_) sink->Report(report);
  for (FeedListener* listener : listeners_) listener->OnEvent(report);
}

void StatusFeed::SentenceReceived(int sourceIndex, std::string_view piece) {
  const std::lock_guard hold(listenerLock_);
  for (FeedListener* listener : listeners_) listener->OnSentence(sourceIndex, piece);
}

void StatusFeed::DisplayCycle(const DisplayReading& reading) {
  if (reading.sourceIndex >= 0 && reading.sourceIndex < kMaxDataSources) {
    const std::lock_guard hold(stateLock_);
    readings_.at(static_cast<std::size_t>(reading.sourceIndex)) =
        ShownReading{reading.value, std::string(reading.text), reading.time};
  }
  const std::lock_guard hold(listenerLock_);
  for (FeedListener* listener : listeners_) listener->OnReading(reading);
}

void StatusFeed::EntryLogged(const EventEntry& entry, std::string_view text) {
  const LoggedEntry logged{entry, text};
  const std::lock_guard hold(listenerLock_);
  for (FeedListener* listener : listeners_) listener->OnEntry(logged);
}

FeedQueue::FeedQueue(std::size_t capacity, unsigned kinds)
    : capacity_(std::max<std::size_t>(capacity, 1)), kinds_(kinds) {}

void FeedQueue::Push(FeedItem item) {
  {
    const std::lock_guard hold(lock_);
    if (closed_) return;
    if (items_.size() >= capacity_) {
      items_.pop_front();
      ++dropped_;
    }
    items_.push_back(std::move(item));
  }
  ready_.notify_one();
}

std::size_t FeedQueue::Take(std::vector<FeedItem>& out, std::chrono::milliseconds timeout) {
  std::unique_lock hold(lock_);
  ready_.wait_for(hold, timeout, [this] { return closed_ || !items_.empty(); });
  for (FeedItem& item : items_) out.push_back(std::move(item));
  items_.clear();
  return std::exchange(dropped_, 0);
}

void FeedQueue::Close() {
  {
    const std::lock_guard hold(lock_);
    closed_ = true;
  }
  ready_.notify_all();
}

void FeedQueue::OnEvent(const EventReport& report) {
  if ((kinds_ & kEvents) != 0) Push(report);
}

void FeedQueue::OnEntry(const LoggedEntry& entry) {
  if ((kinds_ & kEntries) != 0) Push(QueuedEntry{entry.entry, std::string(entry.text)});
}

void FeedQueue::OnSentence(int sourceIndex, std::string_view piece) {
  if ((kinds_ & kSentences) != 0) Push(QueuedSentence{sourceIndex, std::string(piece)});
}

void FeedQueue::OnReading(const DisplayReading& reading) {
  if ((kinds_ & kReadings) != 0) {
    Push(QueuedReading{reading.sourceIndex, ShownReading{reading.value, std::string(reading.text), reading.time},
                       reading.status});
  }
}

void FeedQueue::OnStatus(const std::shared_ptr<const StatusSnapshot>& snapshot) {
  if ((kinds_ & kStatus) != 0) Push(snapshot);
}

}  // namespace orvik
