#pragma once

#include <string>

#include "alarms/sound_player.h"

namespace orvik {

// Decodes WAV files with libsndfile and plays them on an ALSA playback device. The device is opened
// for each sound and closed after it. A sound takes as long as its samples say even on a device
// that discards them at once (ALSA's "null"): the player paces its writes to the sound's rate.
// ALSA's own error messages are silenced for the whole process, since a missing device is not
// reported.
class AlsaSoundPlayer final : public SoundPlayer {
 public:
  explicit AlsaSoundPlayer(std::string deviceName = "default");

  bool Play(const std::string& path, const std::function<bool()>& cutOff) override;
  std::string MissingDevice() override;

 private:
  std::string deviceName_;
};

}  // namespace orvik
