#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "alarms/sound_player.h"
#include "base/clock.h"

namespace orvik {

// Every sound of the monitor, played one after another by a single player thread so that sounds
// never overlap and never hold up the main window. Any thread may queue a sound with the index of
// the data source it concerns.
class SoundQueue {
 public:
  // How long StopPlayer lets a playing sound go on before it is cut off.
  static constexpr std::chrono::milliseconds kStopWait{5000};
  // The pause after each sound played.
  static constexpr std::chrono::milliseconds kPause{50};
  // Source indexes run from 0 to kSourceCount - 1.
  static constexpr int kSourceCount = 4;

  // soundEnabled(index) tells whether the sound toggle of source index (1 to 3) is on. It is asked
  // on the player thread at the moment a sound is due to play, so it must be safe to call from
  // there. Sounds of source index 0 are played without asking. The player and the clock must
  // outlive the queue.
  SoundQueue(SoundPlayer& player, std::function<bool(int)> soundEnabled, const Clock& clock = SystemClock::Instance());
  // Stops the player as StopPlayer does.
  ~SoundQueue();
  SoundQueue(const SoundQueue&) = delete;
  SoundQueue& operator=(const SoundQueue&) = delete;

  // Appends a sound for the source. Callable from any thread. Ignored once StopPlayer has been
  // called; a sound for an index outside 0 to kSourceCount - 1 is never played.
  void Enqueue(int sourceIndex, std::string path);

  // StartPlayer and StopPlayer are called by the owner, from one thread.
  // Starts the player thread unless it is running or the queue has been stopped. Sounds queued
  // before are played then, in order.
  void StartPlayer();

  // Discards every waiting sound, lets a sound that is playing finish, and returns when the player
  // has ended: at the latest kStopWait after the call, when a longer sound is cut off. Sounds
  // queued afterwards are never played and the player is not started again.
  void StopPlayer();

 private:
  struct Entry {
    int sourceIndex = 0;
    std::string path;
  };

  void Run(std::stop_token stop);
  bool MayPlay(int sourceIndex) const;

  SoundPlayer& player_;
  const std::function<bool(int)> soundEnabled_;
  const Clock& clock_;

  std::mutex lock_;  // guards entries_ and stopped_
  std::condition_variable_any wake_;
  std::deque<Entry> entries_;
  bool stopped_ = false;

  // When a sound still playing is cut off, set by StopPlayer before it asks the thread to stop.
  std::atomic<std::chrono::steady_clock::time_point> cutOffAt_{std::chrono::steady_clock::time_point::max()};
  std::jthread thread_;  // last, so that it ends before the members it uses go away
};

}  // namespace orvik
