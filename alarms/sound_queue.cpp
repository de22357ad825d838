#include "alarms/sound_queue.h"

#include <utility>

namespace orvik {

SoundQueue::SoundQueue(SoundPlayer& player, std::function<bool(int)> soundEnabled, const Clock& clock)
    : player_(player), soundEnabled_(std::move(soundEnabled)), clock_(clock) {}

SoundQueue::~SoundQueue() { StopPlayer(); }

void SoundQueue::Enqueue(int sourceIndex, std::string path) {
  {
    const std::lock_guard hold(lock_);
    if (stopped_) return;
    entries_.push_back({sourceIndex, std::move(path)});
  }
  wake_.notify_one();
}

void SoundQueue::StartPlayer() {
  {
    const std::lock_guard hold(lock_);
    if (stopped_) return;
  }
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
}

void SoundQueue::StopPlayer() {
  {
    const std::lock_guard hold(lock_);
    stopped_ = true;
    entries_.clear();
  }
  if (!thread_.joinable()) return;
  cutOffAt_.store(clock_.Steady() + kStopWait);
  thread_.request_stop();
  thread_.join();
}

bool SoundQueue::MayPlay(int sourceIndex) const {
  if (sourceIndex == 0) return true;
  return sourceIndex > 0 && sourceIndex < kSourceCount && soundEnabled_(sourceIndex);
}

void SoundQueue::Run(std::stop_token stop) {
  const auto cutOff = [this, &stop] { return stop.stop_requested() && clock_.Steady() >= cutOffAt_.load(); };
  for (;;) {
    Entry entry;
    {
      std::unique_lock hold(lock_);
      if (!wake_.wait(hold, stop, [this] { return !entries_.empty(); })) return;
      entry = std::move(entries_.front());
      entries_.pop_front();
    }
    if (!MayPlay(entry.sourceIndex)) continue;
    player_.Play(entry.path, cutOff);
    // The pause between two sounds; a stop request ends it, and the wait above then ends the thread.
    std::unique_lock hold(lock_);
    wake_.wait_for(hold, stop, kPause, [] { return false; });
  }
}

}  // namespace orvik
