#pragma once

#include <string>
#include <string_view>

#include "alarms/alarm_display.h"
#include "alarms/sound_sink.h"

namespace orvik {

// A display that shows nothing and a sink that plays nothing, for running the alarms where no one
// watches or listens (a replay, a benchmark).
class NullAlarmDisplay final : public AlarmDisplay {
 public:
  void ShowPanel(int, AlarmPanel, bool) override {}
  void SetHighFieldIndicator(int, bool) override {}
  void SetVeryHighFieldIndicator(int, bool) override {}
  void SetRing(int, bool, double) override {}
  void SetBannerText(std::string_view) override {}
  void ShowStatusBanner(int, bool) override {}
  void SetChartCaption(int, std::string_view) override {}
  void ReapplyChartCaption(int) override {}
};

class NullSoundSink final : public SoundSink {
 public:
  void Enqueue(int, std::string) override {}
};

}  // namespace orvik
