#pragma once

#include <array>
#include <atomic>

#include "acquisition/locked_field.h"
#include "acquisition/source_display.h"
#include "alarms/alarm_state.h"
#include "base/chart_point.h"

namespace orvik {

// Sentences per display cycle: one accepted sentence in this many updates the display, feeds the
// chart batch, writes the normal-resolution data line and runs the field alarm checks.
inline constexpr int kDisplayCycle = 10;
// The most points a chart batch holds (batchLimit + 1, batchLimit 0 to 9).
inline constexpr int kBatchCapacity = 10;

// The run-time record of one data source, owned by the main window for the whole run and reused
// across stops and starts. The source's reader thread writes the reading fields; the monitoring tick
// and the main window read them. Single words shared between threads are atomics; a wider shared
// field is a LockedField with a lock of its own, held for one read or one write.
struct DataSource {
  // 0 to 3; selects every per-source setting. Set when the source starts.
  std::atomic<int> index{0};

  // The source's numeric display and strip chart, as the parser calls them. Set when the source
  // starts; the parser copies the pointer out and calls the display after releasing the lock.
  LockedField<SourceDisplay*> display;

  // The latest accepted reading: the field in kV/m (scaled and limited) and its status digit 0 to 2
  // with its two bits, rotor fault (bit 0) and self-test fault (bit 1).
  std::atomic<double> fieldValue{0};
  std::atomic<int> status{0};
  std::atomic<bool> rotorFault{false};
  std::atomic<bool> selfTestFault{false};

  // Sentences left until the next display cycle; kDisplayCycle when the source starts.
  std::atomic<int> displayCountdown{kDisplayCycle};

  // The chart batch being collected, written by the parser only. batchLimit (0 to 9, points per
  // batch less one) and batchCount (points collected) are also written by the time knob on the
  // user-interface thread, which sets the count to 0 when it changes the limit.
  std::array<ChartPoint, kBatchCapacity> batch{};
  std::atomic<int> batchLimit{0};
  std::atomic<int> batchCount{0};

  // Seconds since the last accepted sentence: 0 after every accepted sentence, counted up by the
  // monitoring tick, 1 when the source starts.
  std::atomic<int> secondsWithoutData{1};
  // Set by the monitoring tick when the source has gone silent; cleared by the next accepted
  // sentence, which writes "Signal Regained".
  std::atomic<bool> dataLost{false};

  AlarmState alarms;
};

}  // namespace orvik
