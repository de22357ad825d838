#include "monitor/source_pipeline.h"

#include <algorithm>
#include <span>
#include <utility>
#include <variant>

#include "acquisition/chart_time.h"
#include "records/data_file.h"

namespace orvik {

SourcePipeline::SourcePipeline(Parts parts, std::shared_ptr<const SourceConfig> config)
    : parts_(parts), config_(std::move(config)) {}

void SourcePipeline::SetConfig(std::shared_ptr<const SourceConfig> config) {
  const std::lock_guard hold(configLock_);
  config_ = std::move(config);
}

std::shared_ptr<const SourceConfig> SourcePipeline::Config() const {
  const std::lock_guard hold(configLock_);
  return config_;
}

bool SourcePipeline::Take(std::string_view piece) {
  const std::shared_ptr<const SourceConfig> config = Config();
  const ParsedSentence parsed = ParseSentence(piece, parts_.clock.Now());
  if (const auto* rejection = std::get_if<Rejection>(&parsed)) {
    ++bad_;
    const bool structure = rejection->reason == Rejection::Reason::Structure;
    WriteBadData(*config,
                 SourceEntry(structure ? EntryKind::BadStructure : EntryKind::BadChecksum, config->index.Value(),
                             config->name, {QuotedBadData(rejection->text, kQuotedBytes)}));
    return !structure;
  }
  ++parsed_;
  Accept(std::get<Reading>(parsed), *config);
  return true;
}

void SourcePipeline::Accept(const Reading& reading, const SourceConfig& config) {
  DataSource& source = parts_.source;
  DataLogger& logger = parts_.logger;
  const bool cycle = source.displayCycle.Step();
  if (cycle) {
    // The chart batch: batchLimit + 1 points at a time. The time knob may change the limit and
    // reset the count at any moment; both are kept to the batch's bounds.
    const int limit = std::clamp(source.batchLimit.load(), 0, kBatchCapacity - 1);
    int collected = source.batchCount.load();
    if (collected < 0 || collected >= kBatchCapacity) collected = 0;
    source.batch[static_cast<std::size_t>(collected)] = ChartPoint{ChartTime(reading.time), reading.value};
    std::span<const ChartPoint> full;
    if (collected >= limit) {
      full = std::span<const ChartPoint>(source.batch.data(), static_cast<std::size_t>(collected) + 1);
      source.batchCount = 0;
    } else {
      source.batchCount = collected + 1;
    }
    if (SourceDisplay* display = source.display.Get(); display != nullptr) {
      display->Show({DigitCountFor(reading.value), reading.text.View(), full});
    }
    if (parts_.tap != nullptr) {
      parts_.tap->DisplayCycle(
          {config.index.Value(), reading.value, reading.text.View(), reading.status, reading.time});
    }
  }
  if (config.dataLogging && (cycle || config.highResolution) && logger.IsOpen()) {
    logger.WriteLine(reading.time, DataLine(reading.time, reading.text.View(), reading.status).View());
  }
  TakeReading(parts_.alarms, parts_.alarmState, config, reading.value, reading.status, cycle);
}

void SourcePipeline::Dropped(std::size_t byteCount) {
  const std::shared_ptr<const SourceConfig> config = Config();
  WriteBadData(*config,
               SourceEntry(EntryKind::BytesDropped, config->index.Value(), config->name, {std::to_string(byteCount)}));
}

void SourcePipeline::WriteHeldBack(const SourceConfig& config) {
  if (heldBack_ == 0) return;
  parts_.events.Add(
      SourceEntry(EntryKind::BadDataHeldBack, config.index.Value(), config.name, {std::to_string(heldBack_)}));
  heldBack_ = 0;
}

void SourcePipeline::WriteBadData(const SourceConfig& config, EventEntry entry) {
  const std::lock_guard hold(budgetLock_);
  const auto now = parts_.clock.Steady();
  if (!budgetStarted_ || now >= windowStart_ + kBadDataWindow) {
    WriteHeldBack(config);
    budgetStarted_ = true;
    windowStart_ = now;
    written_ = 0;
  }
  if (written_ < kBadDataEntriesPerMinute) {
    ++written_;
    parts_.events.Add(std::move(entry));
  } else {
    ++heldBack_;
  }
}

void SourcePipeline::ReportHeldBack() {
  const std::shared_ptr<const SourceConfig> config = Config();
  const std::lock_guard hold(budgetLock_);
  if (heldBack_ > 0 && parts_.clock.Steady() >= windowStart_ + kBadDataWindow) WriteHeldBack(*config);
}

}  // namespace orvik
