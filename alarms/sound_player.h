#pragma once

#include <functional>
#include <string>

namespace orvik {

// Plays one WAV file at a time, synchronously, on the sound player thread.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;

  // Plays the file to its end and returns then. cutOff is asked between short stretches of the
  // sound; when it answers true the sound stops there. Returns true when the whole sound was
  // played; false when the file is missing or unreadable, the device cannot play it, or the sound
  // was cut off. Nothing is reported in any of these cases.
  virtual bool Play(const std::string& path, const std::function<bool()>& cutOff) = 0;
  // Empty when there is a device to play on (busy or not); otherwise why there is none. Asked once,
  // at start-up, so that the operator learns that alarms will not be heard.
  virtual std::string MissingDevice() = 0;
};

}  // namespace orvik
