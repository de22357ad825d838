// The event log viewer's commands on a 1 KB log and on a 100 MB one, side by side: each reads
// only around its view position, so the figures should not grow with the file.
//
// Argument 0 is the 1 KB log, 1 the 100 MB log. Opening holds the file open and shows its end;
// End, Home and Page Down each show one page (Page Down walks on from the top of the file, and on
// the 1 KB log stays at its end after the first page).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "records/event_log.h"
#include "records/event_log_pager.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

using namespace orvik;

// Two logs of the lines Orvik writes in a storm, of about the given sizes.
class Logs {
 public:
  Logs() {
    Write(Path(0), 1024);
    Write(Path(1), 100L * 1024 * 1024);
  }
  std::string Path(std::int64_t which) const { return dir_.File(which == 0 ? "small.log" : "large.log"); }

 private:
  static void Write(const std::string& path, long size) {
    std::FILE* file = std::fopen(path.c_str(), "wbe");
    long written = 0;
    std::array<char, 96> line{};
    for (int i = 0; written < size; ++i) {
      const int length = std::snprintf(line.data(), line.size(),
                                       "12/15/2026 %02d:%02d:%02d Mill %d Lightning Detected at %d miles.\r\n",
                                       i / 3600 % 24, i / 60 % 60, i % 60, i % 4 + 1, i % 20 + 1);
      written += static_cast<long>(std::fwrite(line.data(), 1, static_cast<std::size_t>(length), file));
    }
    (void)std::fclose(file);
  }

  test::TempDir dir_;
};

const Logs& TheLogs() {
  static const Logs logs;
  return logs;
}

struct Viewer {
  explicit Viewer(const std::string& path) { log.SetPath(path); }
  test::ManualClock clock;
  EventLog log{clock, ""};
};

void BM_Open(benchmark::State& state) {
  Viewer viewer(TheLogs().Path(state.range(0)));
  for (auto _ : state) {
    EventLogPager pager(viewer.log);
    benchmark::DoNotOptimize(pager.Open());
    benchmark::DoNotOptimize(pager.Rows().data());
  }
}

template <void (EventLogPager::*Command)()>
void BM_Command(benchmark::State& state) {
  Viewer viewer(TheLogs().Path(state.range(0)));
  EventLogPager pager(viewer.log);
  pager.Open();
  pager.Top();
  for (auto _ : state) {
    (pager.*Command)();
    benchmark::DoNotOptimize(pager.Rows().data());
  }
  state.counters["rows"] = static_cast<double>(pager.Rows().size());
}

BENCHMARK(BM_Open)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Command, &EventLogPager::Bottom)->Name("BM_End")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Command, &EventLogPager::Top)->Name("BM_Home")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Command, &EventLogPager::PageDown)->Name("BM_PageDown")->Arg(0)->Arg(1);

}  // namespace
