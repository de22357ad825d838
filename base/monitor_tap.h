#pragma once

#include <string_view>

#include "base/clock.h"

namespace orvik {

struct EventEntry;  // records/event_entry.h

// One display cycle of a source: the reading shown on its numeric display, every tenth accepted
// sentence.
struct DisplayReading {
  int sourceIndex = 0;    // 0 to 3
  double value = 0;       // kV/m, scaled and limited as displayed
  std::string_view text;  // the value text shown, such as "+6.15"; valid only during the call
  int status = 0;         // the sentence's status digit (bit 0 rotor fault, bit 1 self-test fault)
  LocalTime time;         // when it was parsed
};

// What the monitor passes on besides its events (EventSink): the raw sentences, the display
// cycles' readings and the event log's entries. Each call comes from whatever thread did the work
// (a source's reader thread for its pieces and readings; any thread for an entry) and must return at once,
// waiting for nothing but a leaf lock of its own; it must not write to the event log.
class MonitorTap {
 public:
  virtual ~MonitorTap() = default;
  // A piece the source's reader cut from its stream, before it is parsed; it may be no sentence.
  virtual void SentenceReceived(int sourceIndex, std::string_view piece) = 0;
  // The reading of a display cycle, handed on by the source's pipeline.
  virtual void DisplayCycle(const DisplayReading& reading) = 0;
  // An entry as the event log wrote it, with the time stamp it carries, and its text as written.
  virtual void EntryLogged(const EventEntry& entry, std::string_view text) = 0;
};

}  // namespace orvik
