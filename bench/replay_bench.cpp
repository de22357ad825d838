// orvik-replay's cost: a whole high resolution day (864,000 sentences at ten a second, fair weather
// with the simulator's storm at noon) through the parser and alarm monitor, and a sweep of 20
// settings over it. A sweep over 30 days costs 30 times the one-day sweep: every day is replayed
// on its own.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "acquisition/sentence.h"
#include "replay/day_replay.h"
#include "replay/verification.h"
#include "settings/settings.h"
#include "support/temp_dir.h"
#include "tools/sim_generator.h"
#include "tools/sim_timeline.h"

namespace {

using namespace orvik;
using namespace orvik::replay;

constexpr LocalTime kDay{2026, 12, 15};

// The day file's text as Orvik's high resolution logging writes it.
const std::string& Day() {
  static const std::string text = [] {
    sim::Timeline timeline;
    std::string error;
    sim::ParseTimeline(
        "0 fair 0.6 0.05\n43200 storm -9.5 40 240 120 0.4\n43220 lightning 17\n"
        "43250 flashes 24 300 2 20\n86400 end\n",
        "bench", timeline, error);
    sim::Generator generator(std::move(timeline), 10, 1, false);
    std::string day;
    day.reserve(std::size_t{864'000} * 18);
    sim::Slot slot;
    while (generator.Next(slot)) {
      if (slot.bytes.size() < sentence::kLength) continue;
      const sentence::Reading r = sentence::Decode(slot.bytes.substr(0, sentence::kLength));
      const auto second = static_cast<long>(slot.time);
      char value[16];
      std::snprintf(value, sizeof value, "%+06.2f", std::clamp(r.raw * 5, -99.99, 99.99));
      std::string v = value;
      if (v[1] == '0') v.erase(1, 1);
      char line[40];
      std::snprintf(line, sizeof line, "%02ld:%02ld:%02ld,%s,%d\r\n", second / 3600, (second / 60) % 60, second % 60,
                    v.c_str(), r.status);
      day += line;
    }
    return day;
  }();
  return text;
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ReplayHighResolutionDay(benchmark::State& state) {
  const std::string& day = Day();
  test::TempDir dir;
  Settings settings{SettingsLocation{dir.File("registry.reg"), "/opt/orvik/", dir.File("data")}};
  const long before = PeakKilobytes();
  std::size_t episodes = 0;
  for (auto _ : state) {
    const DayResult result = ReplayDayText(settings, 0, kDay, day);
    episodes = result.episodes.size();
    benchmark::DoNotOptimize(result.readings);
  }
  state.counters["sentences"] = static_cast<double>(std::count(day.begin(), day.end(), '\n'));
  state.counters["episodes"] = static_cast<double>(episodes);
  state.counters["file_MB"] = static_cast<double>(day.size()) / 1e6;
  // What the replay itself added to the peak, beyond the day's text held by the caller.
  state.counters["peak_growth_kB"] = static_cast<double>(PeakKilobytes() - before);
  state.SetItemsProcessed(state.iterations() * 864'000);
}
BENCHMARK(BM_ReplayHighResolutionDay)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SweepTwentySettingsOneDay(benchmark::State& state) {
  const std::string& day = Day();
  test::TempDir dir;
  Settings settings{SettingsLocation{dir.File("registry.reg"), "/opt/orvik/", dir.File("data")}};
  const std::vector<Strike> strikes = {{WallSecondsOf({2026, 12, 15, 12, 0, 41}), 4.8, ""}};
  const std::vector<Span> spans = {{WallSecondsOf(kDay), WallSecondsOf({2026, 12, 15, 23, 59, 59})}};
  for (auto _ : state) {
    for (int i = 1; i <= 20; ++i) {
      settings.sources[0].vhfaSetpoint = 0.5 * i;
      const DayResult result = ReplayDayText(settings, 0, kDay, day);
      benchmark::DoNotOptimize(Verify(result.episodes, strikes, spans, VerifyOptions{}).alarms);
    }
  }
}
BENCHMARK(BM_SweepTwentySettingsOneDay)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
