// The cost of parsing one accepted sentence with the display and the data logger in place, and of
// one event log entry (open, write, flush, close).

#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "acquisition/data_source.h"
#include "acquisition/sentence.h"
#include "acquisition/sentence_parser.h"
#include "alarms/alarm_checks.h"
#include "base/clock.h"
#include "records/data_logger.h"
#include "records/event_log.h"
#include "records/event_wording.h"
#include "settings/settings.h"
#include "support/recording_notices.h"
#include "support/temp_dir.h"

namespace {

using namespace orvik;

class NullDisplay final : public SourceDisplay {
 public:
  void SetDigitCount(int digits) override { benchmark::DoNotOptimize(digits); }
  void SetText(std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
  void AddPoints(std::span<const ChartPoint> points) override { benchmark::DoNotOptimize(points.data()); }
};

class NoAlarms final : public AlarmChecks {
 public:
  bool CheckVeryHighField(DataSource&, double) override { return false; }
  bool CheckHighField(DataSource&, double) override { return false; }
  bool CheckDelta(DataSource&, double) override { return false; }
  int DetectLightning(DataSource&, double) override { return -1; }
  void RecordDetection(DataSource&, int) override {}
};

// Argument 0: normal-resolution logging (a data line per display cycle); 1: high resolution (a
// data line per sentence).
void BM_ParseSentence(benchmark::State& state) {
  test::TempDir dir;
  Settings settings{SettingsLocation{dir.File("registry.reg"), dir.Path().string() + "/", dir.File("data")}};
  settings.sources[0].enableDataLogging = 1;
  settings.sources[0].highResolutionLogging = static_cast<int>(state.range(0));
  const Clock& clock = SystemClock::Instance();
  EventLog events{clock, dir.File("data")};
  events.SetPath(dir.File("OrvikEvents.log"));
  test::RecordingNotices notices;
  DataLogger logger{clock, events, notices};
  logger.Start(dir.Path().string() + "/Mill-", ".orvik");
  NoAlarms alarms;
  NullDisplay display;
  DataSource source;
  source.display.Set(&display);
  source.batchLimit = 4;
  SentenceParser parser{settings, events, alarms, clock};

  std::array<std::string, 16> sentences;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const auto s = sentence::Encode(static_cast<double>(i) * 1.37 - 10.0, static_cast<int>(i % 3));
    sentences[i].assign(s.data(), s.size());
  }
  std::size_t n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(parser.ParseSentence(sentences[n++ % sentences.size()], source, logger));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSentence)->Arg(0)->Arg(1);

void BM_AddEntry(benchmark::State& state) {
  test::TempDir dir;
  EventLog events{SystemClock::Instance(), dir.File("data")};
  events.SetPath(dir.File("OrvikEvents.log"));
  for (auto _ : state) events.Add(SourceEntry(EntryKind::BadChecksum, 0, "Data Source 1", {"$+01.23,0*C8"}));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddEntry)->Unit(benchmark::kMicrosecond);

// An entry's text from the wordings, and a line of the file read back with four names (as
// /api/v1/events does for each entry of a page): a specific wording, and one that falls through to
// the catch-alls.
void BM_FormatEntry(benchmark::State& state) {
  const EventEntry entry = SourceEntry(EntryKind::LightningDetected, 1, "Mill 1 High", {"5", "miles"});
  for (auto _ : state) benchmark::DoNotOptimize(FormatEntry(entry));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatEntry);

void BM_ParseEntry(benchmark::State& state) {
  const std::array<std::string, 4> names = {"Mill 1", "Mill 1 High", "Data Source 3", "Data Source 4"};
  const std::string text = state.range(0) == 0 ? "Mill 1 High Lightning Detected at 5 miles."
                                               : "ACTION siren (lightning_active) failed with exit status 2";
  for (auto _ : state) benchmark::DoNotOptimize(ParseEntry(text, names));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseEntry)->Arg(0)->Arg(1);

}  // namespace
