#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>

namespace orvik {

// What lightning detection keeps of one source's readings. Used only by the sentence parser, inside
// parserLock, so it needs no lock of its own. All 0 when the program starts; kept when the source
// restarts.
struct LightningHistory {
  double latest = 0;    // the last reading seen while "Enable LA" was on
  double previous = 0;  // the one before it
  // Differences between consecutive readings, newest first.
  std::array<double, 4> firstDifferences{};
  // Differences between consecutive first differences, newest first.
  std::array<double, 3> secondDifferences{};
};

// The alarm state of one data source. The sentence parser's calls on a reader thread and the
// monitoring tick on the user-interface thread both write these, so each single word is an atomic;
// deltaHistory has a lock of its own. Times are whole seconds counted down by the tick; delay counts
// are in checks (one check per ten readings).
struct AlarmState {
  // An alarm is active while its remaining time is above 0.
  std::atomic<int> hfaRemaining{0};
  std::atomic<int> vhfaRemaining{0};
  std::atomic<int> deltaRemaining{0};
  std::atomic<int> lightningRemaining{0};

  // Qualifying checks still needed before the alarm fires.
  std::atomic<int> hfaDelayCount{0};
  std::atomic<int> vhfaDelayCount{0};
  std::atomic<int> deltaDelayCount{0};

  // Recent absolute field values for the delta alarm; used only under deltaHistoryLock.
  std::mutex deltaHistoryLock;
  std::deque<double> deltaHistory;

  // Time before the alarm's sound may be queued again.
  std::atomic<int> hfaSoundCountdown{0};
  std::atomic<int> vhfaSoundCountdown{0};
  std::atomic<int> deltaSoundCountdown{0};
  std::atomic<int> lightningRepeatCountdown{0};
  // While above 0 the introduction is left out of distance announcements.
  std::atomic<int> distanceIntroCooldown{0};

  // Sounds to queue when their countdowns allow.
  std::atomic<bool> hfaSoundDue{false};
  std::atomic<bool> vhfaSoundDue{false};
  std::atomic<bool> deltaSoundDue{false};
  std::atomic<bool> activationSoundDue{false};
  std::atomic<bool> distanceSoundDue{false};
  std::atomic<bool> allClearSoundDue{false};

  // Whether the alarm's or fault's entry has been written to the event log.
  std::atomic<bool> hfaLogged{false};
  std::atomic<bool> vhfaLogged{false};
  std::atomic<bool> deltaLogged{false};
  std::atomic<bool> lightningLatched{false};
  std::atomic<bool> rotorFaultLogged{false};
  std::atomic<bool> selfTestFaultLogged{false};

  // Distance of the latest lightning detection; -1 when none.
  std::atomic<int> lightningDistance{-1};
  // Readings to skip before lightning detection looks again.
  std::atomic<int> lightningHoldoff{0};
  LightningHistory lightningHistory;

  // Mirrors the source's sound toggle on the main window: its sounds are queued only while this is
  // set, and the sound player drops the source's queued sounds while it is clear.
  std::atomic<bool> soundEnabled{false};
};

// A duration as whole seconds, truncated towards zero ("HFA Duration" * 60 and the like). A value
// beyond the range of int, which only a hand-edited setting can give, is limited to it, and a value
// that is not a number gives 0.
inline int WholeSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  constexpr double kMax = std::numeric_limits<int>::max();
  constexpr double kMin = std::numeric_limits<int>::min();
  if (seconds >= kMax) return std::numeric_limits<int>::max();
  if (seconds <= kMin) return std::numeric_limits<int>::min();
  return static_cast<int>(seconds);
}

}  // namespace orvik
