#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "alarms/sound_player.h"

namespace orvik::test {

// A player that writes down what it is asked to play. A sound named kHeld plays until Release()
// or until it is cut off; with an inner player, every sound is passed on to it.
class RecordingPlayer final : public SoundPlayer {
 public:
  static constexpr const char* kHeld = "held.wav";

  struct Played {
    std::string path;
    bool whole = false;  // what Play returned
    friend bool operator==(const Played&, const Played&) = default;
  };

  explicit RecordingPlayer(SoundPlayer* inner = nullptr) : inner_(inner) {}

  bool Play(const std::string& path, const std::function<bool()>& cutOff) override {
    std::unique_lock hold(mutex_);
    started_.push_back(path);
    changed_.notify_all();
    bool whole = true;
    if (inner_ != nullptr) {
      hold.unlock();
      whole = inner_->Play(path, cutOff);
      hold.lock();
    } else if (path == kHeld) {
      // Asks cutOff between stretches as a real player does.
      while (!released_) {
        hold.unlock();
        const bool cut = cutOff();
        hold.lock();
        if (cut) {
          whole = false;
          break;
        }
        changed_.wait_for(hold, std::chrono::milliseconds(1));
      }
    }
    played_.push_back({path, whole});
    changed_.notify_all();
    return whole;
  }

  // With an inner player, its answer; otherwise the one set with SetMissingDevice.
  std::string MissingDevice() override { return inner_ != nullptr ? inner_->MissingDevice() : missingDevice_; }
  void SetMissingDevice(std::string why) { missingDevice_ = std::move(why); }

  void Release() {
    const std::lock_guard hold(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // Waits (at most ten seconds) until count sounds have started or have been played.
  bool WaitStarted(std::size_t count) { return WaitFor(started_, count); }
  bool WaitPlayed(std::size_t count) { return WaitFor(played_, count); }

  std::vector<Played> PlayedSounds() {
    const std::lock_guard hold(mutex_);
    return played_;
  }

 private:
  template <typename List>
  bool WaitFor(const List& list, std::size_t count) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return list.size() >= count; });
  }

  SoundPlayer* const inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  std::vector<Played> played_;
  bool released_ = false;
  std::string missingDevice_;
};

}  // namespace orvik::test
