#include "acquisition/sentence_parser.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>
#include <string>

#include "acquisition/chart_time.h"
#include "acquisition/event_report.h"
#include "acquisition/field_value.h"
#include "acquisition/parser_lock.h"
#include "acquisition/sentence.h"
#include "records/data_file.h"

namespace orvik {

SentenceParser::SentenceParser(const Settings& settings, EventLog& events, AlarmChecks& checks, const Clock& clock)
    : settings_(settings), events_(events), checks_(checks), clock_(clock) {}

void SentenceParser::RejectSentence(const DataSourceSettings& config, const char* reason, std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  std::copy_if(text.begin(), text.end(), std::back_inserter(shown), [](char c) { return c != '\r' && c != '\n'; });
  events_.AddEntry("[" + config.dataSourceName + "] Bad data sentence - " + reason + " (" + shown + ")");
}

bool SentenceParser::ParseSentence(std::string_view text, DataSource& source, DataLogger& logger) {
  const std::lock_guard parsing(parserLock);
  const LocalTime now = clock_.Now();
  const DataSourceSettings& config = settings_.sources[static_cast<std::size_t>(source.index.load())];

  if (!sentence::HasValidStructure(text)) {
    RejectSentence(config, "incorrect sentence structure", text);
    return false;
  }
  if (!sentence::ChecksumMatches(text)) {
    RejectSentence(config, "failed checksum", text);
    return true;
  }

  const sentence::Reading reading = sentence::Decode(text);
  const double fieldValue = FieldValueFromRaw(reading.raw);
  const ValueText valueText(fieldValue);
  source.fieldValue = fieldValue;
  source.status = reading.status;
  source.rotorFault = (reading.status & 1) != 0;
  source.selfTestFault = (reading.status & 2) != 0;

  const bool logging = config.enableDataLogging != 0;
  const bool highResolution = config.highResolutionLogging != 0;

  int countdown = source.displayCountdown.load() - 1;
  if (countdown <= 0) {
    SourceDisplay* display = source.display.Get();
    if (display != nullptr) {
      display->SetDigitCount(DigitCountFor(fieldValue));
      display->SetText(valueText.View());
    }

    // The chart batch: batchLimit + 1 points per AddPoints. The time knob may change the limit and
    // reset the count at any moment; both are kept to the batch's bounds.
    const int limit = std::clamp(source.batchLimit.load(), 0, kBatchCapacity - 1);
    int collected = source.batchCount.load();
    if (collected < 0 || collected >= kBatchCapacity) collected = 0;
    source.batch[static_cast<std::size_t>(collected)] = ChartPoint{ChartTime(now), fieldValue};
    if (collected >= limit) {
      if (display != nullptr) {
        display->AddPoints(std::span<const ChartPoint>(source.batch.data(), static_cast<std::size_t>(collected) + 1));
      }
      source.batchCount = 0;
    } else {
      source.batchCount = collected + 1;
    }

    if (logging && !highResolution && logger.IsOpen())
      logger.WriteLine(now, DataLine(now, valueText.View(), reading.status).View());

    const double x = std::fabs(fieldValue);
    if (checks_.CheckVeryHighField(source, x)) {
      source.alarms.vhfaRemaining = WholeSeconds(config.vhfaDuration * 60);
    } else if (checks_.CheckHighField(source, x)) {
      source.alarms.hfaRemaining = WholeSeconds(config.hfaDuration * 60);
    }
    if (checks_.CheckDelta(source, x)) source.alarms.deltaRemaining = WholeSeconds(config.daDuration * 60);

    countdown = kDisplayCycle;
  }
  source.displayCountdown = countdown;

  if (logging && highResolution && logger.IsOpen())
    logger.WriteLine(now, DataLine(now, valueText.View(), reading.status).View());

  source.secondsWithoutData = 0;
  if (source.dataLost.exchange(false)) {
    events_.AddEntry(config.dataSourceName + " Signal Regained.");
    if (eventSink_ != nullptr) eventSink_->Report(SourceEventReport(MonitorEvent::SignalRegained, config, source));
  }

  const int distance = checks_.DetectLightning(source, fieldValue);
  if (distance >= 0) checks_.RecordDetection(source, distance);
  return true;
}

}  // namespace orvik
