#pragma once

#include <array>
#include <atomic>

#include "acquisition/sentence_parser.h"
#include "acquisition/source_display.h"
#include "base/chart_point.h"
#include "base/locked_field.h"

namespace orvik {

// The most points a chart batch holds (batchLimit + 1, batchLimit 0 to 9).
inline constexpr int kBatchCapacity = 10;

// What the display side of a source keeps across its readings, owned by the monitor for the whole
// run and reused across stops and starts: the display, the display cycle count and the chart batch. The
// source's reader thread (its pipeline) writes them; the user-interface thread restarts the count
// when the source starts and the time knob sets the batch limit, so the shared words are atomics.
struct DataSource {
  // The source's numeric display and strip chart. Set when the source starts; the pipeline copies
  // the pointer out once per display cycle.
  LockedField<SourceDisplay*> display;

  // Sentences left until the next display cycle; a fresh cycle when the source starts.
  DisplayCycleCounter displayCycle;

  // The chart batch being collected, written by the pipeline only. batchLimit (0 to 9, points per
  // batch less one) and batchCount (points collected) are also written by the time knob on the
  // user-interface thread, which sets the count to 0 when it changes the limit.
  std::array<ChartPoint, kBatchCapacity> batch{};
  std::atomic<int> batchLimit{0};
  std::atomic<int> batchCount{0};
};

}  // namespace orvik
