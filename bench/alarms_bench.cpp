// The alarm work a source's pipeline does for every sentence (lightning detection) and every tenth one (the
// three field alarm checks), and one monitoring tick of four sources.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "alarms/alarm_monitor.h"
#include "alarms/null_outputs.h"
#include "base/clock.h"
#include "base/notification_queue.h"
#include "records/event_log.h"
#include "settings/settings.h"
#include "settings/source_config.h"
#include "support/temp_dir.h"

namespace {

using namespace orvik;

// Four enabled sources with the default alarm settings and a field of a few kV/m with a little
// noise, below every setpoint and without discharges.
struct Bench {
  Bench() {
    for (DataSourceSettings& source : settings.sources) source.dataSourceEnabled = 1;
    config = SourceConfig::From(SourceIndex::Of(0), settings.sources[0]);
    events.SetPath(dir.File("OrvikEvents.log"));
    monitor.ResetAlarmStates();
    monitor.PrepareSourceStart(0);
    for (int i = 0; i < 1024; ++i) readings.push_back(2.0 + 0.01 * std::sin(i * 0.37));
  }

  test::TempDir dir;
  Settings settings{SettingsLocation{dir.File("registry.reg"), dir.Path().string() + "/", dir.File("data")}};
  EventLog events{SystemClock::Instance(), dir.File("data")};
  NotificationQueue notifications;
  NullSoundSink sounds;
  NullAlarmDisplay display;
  AlarmMonitor monitor{settings, events, sounds, notifications, display, [](int) { return 0; }};
  SourceConfig config;
  std::vector<double> readings;
};

void BM_DetectLightning(benchmark::State& state) {
  Bench b;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(b.monitor.DetectLightning(b.monitor.State(0), b.config, b.readings[i]));
    i = (i + 1) % b.readings.size();
  }
}
BENCHMARK(BM_DetectLightning);

// The three checks of one display cycle, with the delta window full (20 values).
void BM_FieldAlarmChecks(benchmark::State& state) {
  Bench b;
  std::size_t i = 0;
  for (auto _ : state) {
    const double x = b.readings[i];
    benchmark::DoNotOptimize(b.monitor.CheckVeryHighField(b.monitor.State(0), b.config, x));
    benchmark::DoNotOptimize(b.monitor.CheckHighField(b.monitor.State(0), b.config, x));
    benchmark::DoNotOptimize(b.monitor.CheckDelta(b.monitor.State(0), b.config, x));
    i = (i + 1) % b.readings.size();
  }
}
BENCHMARK(BM_FieldAlarmChecks);

// One tick with readings from all four sources: four evaluations, no alarm active.
void BM_Tick(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    for (AlarmState& alarm : b.monitor.States()) alarm.secondsWithoutData = 0;
    b.monitor.Tick();
    benchmark::DoNotOptimize(b.notifications.TakeAll());
  }
}
BENCHMARK(BM_Tick);

}  // namespace
