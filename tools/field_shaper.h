#pragma once

#include <cstdint>

namespace orvik::sim {

// Turns the simulated field into the values the sentences carry, so that the lightning detection
// of the receiving program sees the injected discharges and nothing else.
//
// Values are in sentence units of 0.01 (0.05 kV/m). The detection looks at a reading only when
// the field bent two readings before (a second difference of 0.04 kV/m or more, which one unit
// already is) and it is not in the 11 readings it skips after each look; a look that finds the
// field changed by 0.1 kV/m or more over four readings reports a discharge at 20 miles or nearer.
// The shaper therefore moves the field in one of three ways:
//   - slewing: steps of one unit at least four readings apart. Any four readings then differ by
//     one unit at most, which is safe whatever the receiver's skip count is;
//   - a chain: a one-unit blip, seen by the detection two readings later as a bend with no change,
//     starts its 11-reading skip; the shaper then follows the field freely for 8 readings, holds
//     it, and starts the next skip with another blip. Only a receiver that has followed the stream
//     through a pause is in step with the chain, so a chain starts after 13 readings without a move
//     and pauses again after a few cycles;
//   - a discharge: after 13 readings without a move, a step held for three readings, which the
//     detection measures two readings after it starts; a chain then relaxes it.
// A hold (around faults that make a receiver lose readings, and before each discharge) keeps the
// value still.
class FieldShaper {
 public:
  // The largest value sent, so that the receiver's limit of 99.99 kV/m never changes a difference.
  static constexpr int kLimit = 1999;
  // Readings without a move that every receiver needs before a chain or a discharge starts.
  static constexpr int kQuietReadings = 13;

  // The next value for a field of target (in units, not rounded). hold keeps the value still.
  int Step(double target, bool hold);

  // Starts a discharge of the given size (units) with the next Step: the step goes towards zero,
  // or away from it when the value would leave the range. Returns the signed step.
  int StartDischarge(int size);

  int Value() const { return value_; }

 private:
  enum class Mode { kSlew, kChain };

  int ChainStep(std::int64_t r, int goal);
  int SlewStep(std::int64_t r, int goal);

  Mode mode_ = Mode::kSlew;
  int value_ = 0;
  std::int64_t count_ = 0;     // readings produced so far
  std::int64_t lastMove_ = 0;  // the reading at which the value last changed
  std::int64_t armed_ = 0;     // the reading at which the current skip started
  std::int64_t armAt_ = -1;    // the reading at which a blip's skip starts, or -1
  int cycles_ = 0;             // chain cycles since the last pause
  int base_ = 0;               // the value a blip returns to
  bool blipOut_ = false;       // the value sent last was a blip
  int plateauLeft_ = 0;        // readings of a discharge step still to send
  int plateauValue_ = 0;
};

}  // namespace orvik::sim
