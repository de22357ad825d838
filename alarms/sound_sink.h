#pragma once

#include <string>
#include <utility>

#include "alarms/sound_queue.h"

namespace orvik {

// Where the alarms send the sounds they want played, each with the index of its source.
class SoundSink {
 public:
  virtual ~SoundSink() = default;
  virtual void Enqueue(int sourceIndex, std::string path) = 0;
};

// The program's sink: the sound queue and its player thread.
class SoundQueueSink final : public SoundSink {
 public:
  explicit SoundQueueSink(SoundQueue& queue) : queue_(queue) {}
  void Enqueue(int sourceIndex, std::string path) override { queue_.Enqueue(sourceIndex, std::move(path)); }

 private:
  SoundQueue& queue_;
};

}  // namespace orvik
