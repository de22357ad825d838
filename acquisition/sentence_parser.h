#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "acquisition/field_value.h"
#include "base/clock.h"

namespace orvik {

// Sentences per display cycle: one accepted sentence in this many updates the display, feeds the
// chart batch, writes the normal-resolution data line and runs the field alarm checks.
inline constexpr int kDisplayCycle = 10;

// An accepted sentence: the field in kV/m (scaled and limited), its status digit with its two
// fault bits, the field's text as it is shown and logged, and when it was parsed.
struct Reading {
  double value = 0;
  int status = 0;  // 0 to 2
  ValueText text{0};
  LocalTime time;

  bool RotorFault() const { return (status & 1) != 0; }
  bool SelfTestFault() const { return (status & 2) != 0; }
};

// A refused sentence: why, and the text the reader cut (valid as long as the text given to
// ParseSentence).
struct Rejection {
  enum class Reason { Structure, Checksum };
  Reason reason = Reason::Structure;
  std::string_view text;
};

using ParsedSentence = std::variant<Reading, Rejection>;

// Turns a piece a reader cut from its stream (for a serial or USB source, from one "$" up to the
// next) into a reading parsed at time, or into the reason it is refused. Holds no lock, reads no
// settings and allocates nothing; any thread.
ParsedSentence ParseSentence(std::string_view text, const LocalTime& time);

// Counts the accepted sentences of one source to its display cycles: Step answers whether this
// sentence is one. Starts a fresh cycle at Restart (the source starts). Its reader steps it; a
// restart may come from another thread meanwhile, so the count is a single atomic word.
class DisplayCycleCounter {
 public:
  bool Step() {
    int left = left_.load() - 1;
    const bool cycle = left <= 0;
    if (cycle) left = kDisplayCycle;
    left_ = left;
    return cycle;
  }
  void Restart() { left_ = kDisplayCycle; }
  // Sentences left until the next display cycle, 1 to kDisplayCycle.
  int Left() const { return left_.load(); }
  // For tests: the next sentence is the display cycle.
  void SetLeft(int left) { left_ = left; }

 private:
  std::atomic<int> left_{kDisplayCycle};
};

// The bytes of a bad sentence as its entry quotes them: CR and LF left out, no more than maxBytes of
// the text ("..." marking a cut), escaped as EscapedForLog does.
std::string QuotedBadData(std::string_view text, std::size_t maxBytes);

}  // namespace orvik
