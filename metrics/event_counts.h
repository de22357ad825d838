#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "base/monitor_events.h"
#include "metrics/metrics_text.h"
#include "settings/settings.h"

namespace orvik {

// Counts each source's events as the monitor reports them: lightning detections, each alarm
// becoming active, data-lost faults. Report takes no lock; Of may be called from any thread.
class EventCounts final : public EventSink {
 public:
  struct Counts {
    std::uint64_t detections = 0;
    std::array<std::uint64_t, kAlarmKinds> alarmsRaised{};  // in kAlarmLabels order
    std::uint64_t dataLost = 0;
  };

  void Report(const EventReport& report) override;
  // Source index's counts so far.
  Counts Of(int index) const;

 private:
  struct PerSource {
    std::atomic<std::uint64_t> detections{0};
    std::array<std::atomic<std::uint64_t>, kAlarmKinds> alarmsRaised{};
    std::atomic<std::uint64_t> dataLost{0};
  };
  std::array<PerSource, kMaxDataSources> sources_{};
};

}  // namespace orvik
