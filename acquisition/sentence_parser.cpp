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
#include "base/text_escape.h"
#include "records/data_file.h"

namespace orvik {

SentenceParser::SentenceParser(const Settings& settings, EventLog& events, AlarmChecks& checks, const Clock& clock)
    : settings_(settings), events_(events), checks_(checks), clock_(clock) {}

std::string QuotedBadData(std::string_view text, std::size_t maxBytes) {
  std::string kept;
  for (const char c : text) {
    if (c != '\r' && c != '\n') kept += c;
  }
  if (kept.size() <= maxBytes) return EscapedForLog(kept);
  kept.resize(maxBytes);
  return EscapedForLog(kept) + "...";
}

void SentenceParser::WriteHeldBack(BadDataBudget& budget, int index, const std::string& name) {
  if (budget.heldBack == 0) return;
  events_.Add(SourceEntry(EntryKind::BadDataHeldBack, index, name, {std::to_string(budget.heldBack)}));
  budget.heldBack = 0;
}

void SentenceParser::WriteBadData(int index, const std::string& name, EventEntry entry) {
  BadDataBudget& budget = budgets_.at(static_cast<std::size_t>(index));
  const auto now = clock_.Steady();
  if (!budget.started || now >= budget.windowStart + kBadDataWindow) {
    WriteHeldBack(budget, index, name);
    budget.started = true;
    budget.windowStart = now;
    budget.written = 0;
  }
  if (budget.written < kBadDataEntriesPerMinute) {
    ++budget.written;
    events_.Add(std::move(entry));
  } else {
    ++budget.heldBack;
  }
}

void SentenceParser::RejectSentence(int index, const DataSourceSettings& config, EntryKind reason,
                                    std::string_view text) {
  ++bad_.at(static_cast<std::size_t>(index));
  WriteBadData(index, config.dataSourceName,
               SourceEntry(reason, index, config.dataSourceName, {QuotedBadData(text, kQuotedBytes)}));
}

void SentenceParser::ReportDropped(DataSource& source, std::size_t byteCount) {
  const std::lock_guard parsing(parserLock);
  const int index = source.index.load();
  const std::string& name = settings_.sources.at(static_cast<std::size_t>(index)).dataSourceName;
  WriteBadData(index, name, SourceEntry(EntryKind::BytesDropped, index, name, {std::to_string(byteCount)}));
}

void SentenceParser::ReportHeldBack() {
  const std::lock_guard parsing(parserLock);
  const auto now = clock_.Steady();
  for (std::size_t i = 0; i < budgets_.size(); ++i) {
    BadDataBudget& budget = budgets_[i];
    if (budget.heldBack > 0 && now >= budget.windowStart + kBadDataWindow) {
      WriteHeldBack(budget, static_cast<int>(i), settings_.sources.at(i).dataSourceName);
    }
  }
}

SentenceParser::SentenceCounts SentenceParser::CountsOf(int index) const {
  const auto i = static_cast<std::size_t>(index);
  return {parsed_.at(i).load(), bad_.at(i).load()};
}

bool SentenceParser::ParseSentence(std::string_view text, DataSource& source, DataLogger& logger) {
  const std::lock_guard parsing(parserLock);
  const LocalTime now = clock_.Now();
  const int index = source.index.load();
  const DataSourceSettings& config = settings_.sources[static_cast<std::size_t>(index)];

  if (!sentence::HasValidStructure(text)) {
    RejectSentence(index, config, EntryKind::BadStructure, text);
    return false;
  }
  if (!sentence::ChecksumMatches(text)) {
    RejectSentence(index, config, EntryKind::BadChecksum, text);
    return true;
  }
  ++parsed_[static_cast<std::size_t>(index)];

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
    events_.Add(SourceEntry(EntryKind::SignalRegained, index, config.dataSourceName));
    if (eventSink_ != nullptr) eventSink_->Report(SourceEventReport(MonitorEvent::SignalRegained, config, source));
  }

  const int distance = checks_.DetectLightning(source, fieldValue);
  if (distance >= 0) checks_.RecordDetection(source, distance);
  return true;
}

}  // namespace orvik
