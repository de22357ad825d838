#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <mutex>

#include "settings/source_config.h"

namespace orvik {

// What lightning detection keeps of one source's readings. Used only on the source's reader thread
// (the one reader a source has at a time), so it needs no lock of its own. All 0 when the program starts; kept when the
// source restarts.
struct LightningHistory {
  double latest = 0;    // the last reading seen while "Enable LA" was on
  double previous = 0;  // the one before it
  // Differences between consecutive readings, newest first.
  std::array<double, 4> firstDifferences{};
  // Differences between consecutive first differences, newest first.
  std::array<double, 3> secondDifferences{};
};

// The alarm state of one data source, owned by the alarms (AlarmMonitor) for the whole run. The
// source's reader thread (TakeReading and the checks) and the monitoring tick on the user-interface
// thread both write these, so each single word is an atomic; deltaHistory has a lock of its own. Times are whole
// seconds counted down by the tick; delay counts are in checks (one check per ten readings).
struct AlarmState {
  // The latest accepted reading: the field in kV/m and the two fault bits of its status digit.
  std::atomic<double> fieldValue{0};
  std::atomic<bool> rotorFault{false};
  std::atomic<bool> selfTestFault{false};

  // Seconds since the last accepted reading: 0 after every one, counted up by the monitoring tick,
  // 1 when the source starts.
  std::atomic<int> secondsWithoutData{1};
  // Set by the monitoring tick when the source has gone silent; cleared by the next accepted
  // reading, which writes "Signal Regained".
  std::atomic<bool> dataLost{false};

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

}  // namespace orvik
