// Feeds arbitrary bytes to the sentence parser, with the display, the event log and the data logger
// in place. The first byte chooses the chart batch size, the logging settings and whether the
// source counts as lost; the rest is the text handed to ParseSentence. The parse state of the one
// source carries over from input to input, as it does over a stream.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "acquisition/data_source.h"
#include "acquisition/field_value.h"
#include "acquisition/sentence.h"
#include "acquisition/sentence_parser.h"
#include "alarms/alarm_checks.h"
#include "records/data_logger.h"
#include "records/event_log.h"
#include "settings/settings.h"
#include "shell/clock.h"
#include "shell/notice_poster.h"

namespace {

using namespace orvik;

class CheckingDisplay final : public SourceDisplay {
 public:
  void SetDigitCount(int digits) override {
    if (digits != 4 && digits != 5) std::abort();
  }
  void SetText(std::string_view text) override {
    if (text.size() < 5 || text.size() > 6) std::abort();
  }
  void AddPoints(std::span<const ChartPoint> points) override {
    if (points.empty() || points.size() > static_cast<std::size_t>(kBatchCapacity)) std::abort();
  }
};

class CheckingAlarms final : public AlarmChecks {
 public:
  bool CheckVeryHighField(DataSource&, double x) override { return Check(x); }
  bool CheckHighField(DataSource&, double x) override { return Check(x); }
  bool CheckDelta(DataSource&, double x) override { return Check(x); }
  int DetectLightning(DataSource&, double fieldValue) override {
    if (!(fieldValue >= -kFieldLimit && fieldValue <= kFieldLimit)) std::abort();
    return fieldValue > 50 ? 3 : -1;
  }
  void RecordDetection(DataSource&, int distance) override {
    if (distance != 3) std::abort();
  }

 private:
  static bool Check(double x) {
    if (!(x >= 0 && x <= kFieldLimit)) std::abort();
    return x > 90;
  }
};

class NoNotices final : public NoticePoster {
 public:
  void PostWarning(const std::string&, const std::string&) override {}
};

struct World {
  World() {
    char pattern[] = "/tmp/orvik-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
    settings.sources[0].dataSourceName = "Fuzz %s %n";
    events.SetPath(folder + "/OrvikEvents.log");
    source.display.Set(&display);
    logger.Start(folder + "/Fuzz-", ".orvik");
  }
  ~World() {
    logger.Close();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Keeps the files from growing without end over a long run.
  void Tidy() {
    if (++runs % 4096 != 0) return;
    logger.Close();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      std::filesystem::remove(entry.path(), ignored);
    }
    logger.Start(folder + "/Fuzz-", ".orvik");
  }

  std::string folder;
  long runs = 0;
  Settings settings{SettingsLocation{"/nonexistent/orvik-fuzz.reg", "/nonexistent/", ""}};
  EventLog events{SystemClock::Instance(), ""};
  NoNotices notices;
  DataLogger logger{SystemClock::Instance(), events, notices};
  CheckingAlarms alarms;
  CheckingDisplay display;
  DataSource source;
  SentenceParser parser{settings, events, alarms, SystemClock::Instance()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  world.settings.sources[0].enableDataLogging = (options & 0x10) != 0 ? 1 : 0;
  world.settings.sources[0].highResolutionLogging = (options & 0x20) != 0 ? 1 : 0;
  world.source.batchLimit = options & 0x0F;  // 10 to 15 are out of range on purpose
  if ((options & 0x40) != 0) world.source.dataLost = true;

  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const double before = world.source.fieldValue;
  const bool accepted = world.parser.ParseSentence(text, world.source, world.logger);
  const bool refused = !accepted || !sentence::ChecksumMatches(text);
  if (refused && world.source.fieldValue != before) std::abort();  // a refused sentence changed the reading
  const int countdown = world.source.displayCountdown;
  if (countdown < 1 || countdown > kDisplayCycle) std::abort();
  const int collected = world.source.batchCount;
  if (collected < 0 || collected >= kBatchCapacity) std::abort();
  world.Tidy();
  return 0;
}
