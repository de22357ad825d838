// OrvikView's loading of a full data file (172,800 lines, two days at one line a second) against
// just reading the same file into memory, measured side by side; and the parse alone.
//
// The file is read two ways: into a buffer kept from one read to the next (the bare copy out of
// the page cache) and into a new string (what a program that reads a file whole does).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "acquisition/field_value.h"
#include "records/data_file.h"
#include "support/temp_dir.h"
#include "viewer/day_loader.h"

namespace {

using namespace orvik;

// A file of LoadedDay::kMaxPoints data lines as the logger writes them: a slow swing of the
// field with some noise, and a fault digit now and then.
class FullFile {
 public:
  FullFile() : path_(dir_.File("Data Source 1-07042013.orvik")) {
    std::string text;
    unsigned noise = 12345;
    for (std::size_t i = 0; i < LoadedDay::kMaxPoints; ++i) {
      noise = noise * 1103515245U + 12345U;
      const double value = 8 * std::sin(static_cast<double>(i) / 5000.0) + static_cast<double>(noise >> 24) / 64.0;
      const int second = static_cast<int>(i % 86'400);
      const LocalTime time{2013, 7, 4, second / 3600, second / 60 % 60, second % 60, 0};
      text += DataLine(time, ValueText(value).View(), i % 1000 == 0 ? 1 : 0).View();
    }
    test::WriteFile(path_, text);
  }
  const std::string& Path() const { return path_; }

 private:
  test::TempDir dir_;
  std::string path_;
};

const FullFile& File() {
  static const FullFile file;
  return file;
}

// The whole file read into memory with read(2), into a buffer kept from one read to the next:
// as fast as the system gives the bytes.
std::size_t ReadIntoBuffer(const std::string& path, std::vector<char>& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info {};
  ::fstat(fd, &info);
  buffer.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done;
}

// The whole file read into a new string, the everyday way.
std::string ReadIntoString(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

void BM_ReadIntoBuffer(benchmark::State& state) {
  std::vector<char> buffer;
  for (auto _ : state) benchmark::DoNotOptimize(ReadIntoBuffer(File().Path(), buffer));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(buffer.size()));
}
BENCHMARK(BM_ReadIntoBuffer)->Unit(benchmark::kMillisecond);

void BM_ReadIntoString(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ReadIntoString(File().Path()));
}
BENCHMARK(BM_ReadIntoString)->Unit(benchmark::kMillisecond);

void BM_LoadDataFile(benchmark::State& state) {
  LoadedDay day;
  for (auto _ : state) {
    LoadDataFile(File().Path(), day);
    benchmark::DoNotOptimize(day.Points().data());
  }
  state.counters["points"] = static_cast<double>(day.Points().size());
}
BENCHMARK(BM_LoadDataFile)->Unit(benchmark::kMillisecond);

// The parse alone, from text already in memory.
void BM_ParseInMemory(benchmark::State& state) {
  std::vector<char> buffer;
  ReadIntoBuffer(File().Path(), buffer);
  LoadedDay day;
  for (auto _ : state) {
    DayParser parser(day);
    parser.Feed({buffer.data(), buffer.size()});
    parser.Finish();
    benchmark::DoNotOptimize(day.Points().data());
  }
}
BENCHMARK(BM_ParseInMemory)->Unit(benchmark::kMillisecond);

// The two reads and the load in turn within each iteration, so that all three see the same
// machine; the counters give each one's mean time in milliseconds and the load's time as a
// multiple of each read's (the target is at most 3).
void BM_LoadAgainstRead(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  std::vector<char> buffer;
  LoadedDay day;
  Clock::duration intoBuffer{};
  Clock::duration intoString{};
  Clock::duration load{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(ReadIntoBuffer(File().Path(), buffer));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(ReadIntoString(File().Path()));
    const auto t2 = Clock::now();
    LoadDataFile(File().Path(), day);
    benchmark::DoNotOptimize(day.Points().data());
    const auto t3 = Clock::now();
    intoBuffer += t1 - t0;
    intoString += t2 - t1;
    load += t3 - t2;
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["read_buffer_ms"] = ms(intoBuffer);
  state.counters["read_string_ms"] = ms(intoString);
  state.counters["load_ms"] = ms(load);
  state.counters["load_per_read_buffer"] = ms(load) / ms(intoBuffer);
  state.counters["load_per_read_string"] = ms(load) / ms(intoString);
}
BENCHMARK(BM_LoadAgainstRead)->Unit(benchmark::kMillisecond);

}  // namespace
