// The cost of a whole Save and Load of the settings on the real store file, and of parsing and
// importing a key of many values.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "monitor/settings_import.h"
#include "settings/settings.h"
#include "settings/store_file.h"
#include "support/temp_dir.h"

namespace {

orvik::SettingsLocation Location(const orvik::test::TempDir& dir) {
  return {dir.File("registry.reg"), "/opt/orvik/share/", dir.File("data")};
}

void BM_SettingsSave(benchmark::State& state) {
  orvik::test::TempDir dir;
  orvik::Settings settings(Location(dir));
  int n = 0;
  for (auto _ : state) {
    // Change a value each time, so every Save really rewrites the file.
    settings.sources[0].hfaSetpoint = 5.0 + (n++ % 100) * 0.01;
    benchmark::DoNotOptimize(settings.Save());
  }
}
BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMicrosecond);

void BM_SettingsLoad(benchmark::State& state) {
  orvik::test::TempDir dir;
  {
    orvik::Settings saved(Location(dir));
    saved.Save();
  }
  for (auto _ : state) {
    // A fresh Settings each time: Load then reads and parses the file, as at start-up.
    orvik::Settings settings(Location(dir));
    settings.Load();
    benchmark::DoNotOptimize(settings.sources[3].dataSharingPort);
  }
}
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMicrosecond);

// Parsing a store whose one key holds state.range(0) values, as a damaged or hostile file may.
void BM_StoreParseManyValuesInOneKey(benchmark::State& state) {
  std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Big]\n";
  for (long i = 0; i < state.range(0); ++i) text += "\"Value " + std::to_string(i) + "\"=dword:00000001\n";
  for (auto _ : state) {
    std::string error;
    benchmark::DoNotOptimize(orvik::store_text::Parse(text, &error));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StoreParseManyValuesInOneKey)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Importing an export file whose one key of the program holds state.range(0) values into an empty
// store: the time per value stays the same as the key grows.
void BM_ImportManyValuesInOneKey(benchmark::State& state) {
  orvik::test::TempDir dir;
  std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Veltor Corp\\Orvik-1]\n";
  for (long i = 0; i < state.range(0); ++i) text += "\"Value " + std::to_string(i) + "\"=dword:00000001\n";
  orvik::test::WriteFile(dir.File("import.reg"), text);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(dir.File("registry.reg"));
    state.ResumeTiming();
    std::vector<std::string> report;
    benchmark::DoNotOptimize(orvik::ImportSettings(dir.File("import.reg"), Location(dir), report));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImportManyValuesInOneKey)->Arg(10'000)->Arg(90'000)->Arg(300'000)->Unit(benchmark::kMillisecond);

}  // namespace
