#pragma once

#include <string_view>

#include "acquisition/data_source.h"
#include "alarms/alarm_checks.h"
#include "base/clock.h"
#include "base/monitor_events.h"
#include "records/data_logger.h"
#include "records/event_log.h"
#include "settings/settings.h"

namespace orvik {

// Turns the sentences the reader threads cut from their streams into readings: validation, the
// field in kV/m, the display cycle every tenth sentence, the data lines, the field alarm checks,
// "Signal Regained" and lightning detection. One parser serves every source; the main window owns
// it and the reader threads call it.
class SentenceParser {
 public:
  SentenceParser(const Settings& settings, EventLog& events, AlarmChecks& checks, const Clock& clock);

  // Parses one sentence of source under parserLock. text is the piece the reader cut (for a serial
  // or USB source from one "$" up to the next). Returns false only when the text is not a sentence
  // of the right structure; a failed checksum and every accepted sentence return true. An accepted
  // sentence allocates nothing.
  bool ParseSentence(std::string_view text, DataSource& source, DataLogger& logger);

  // Where a source's return after a data loss is reported besides the event log; none when null.
  // Set under parserLock.
  void SetEventSink(EventSink* sink) { eventSink_ = sink; }

 private:
  void RejectSentence(const DataSourceSettings& config, const char* reason, std::string_view text);

  const Settings& settings_;
  EventLog& events_;
  AlarmChecks& checks_;
  const Clock& clock_;
  EventSink* eventSink_ = nullptr;
};

}  // namespace orvik
