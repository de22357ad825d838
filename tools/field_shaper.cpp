#include "tools/field_shaper.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvik::sim {

namespace {

constexpr int kSlewSpacing = 4;    // readings between two slewing steps
constexpr int kChainEnterGap = 4;  // units behind the target that start a chain
constexpr int kChainExitGap = 1;   // units behind the target that end one
constexpr int kCyclesBetweenPauses = 4;
constexpr int kLastFreePhase = 8;  // a chain cycle: 8 free readings, a hold, a blip, two holds
constexpr int kBlipPhase = 10;
constexpr int kCycleLength = 12;  // the detection's skip of 11 readings plus its look
constexpr int kPlateauReadings = 3;

int Direction(int from, int to) { return to >= from ? 1 : -1; }

// A one-unit move from value towards dir, turned round at the edge of the range.
int Nudge(int value, int dir) { return std::abs(value + dir) > FieldShaper::kLimit ? value - dir : value + dir; }

}  // namespace

int FieldShaper::Step(double target, bool hold) {
  const std::int64_t r = count_++;
  const int goal =
      static_cast<int>(std::clamp(std::lround(target), -static_cast<long>(kLimit), static_cast<long>(kLimit)));
  if (r == 0) {
    value_ = goal;
    return value_;
  }

  int next = value_;
  const bool blipWasOut = blipOut_;
  blipOut_ = false;
  if (plateauLeft_ > 0) {
    next = plateauValue_;
    if (--plateauLeft_ == 0) {
      mode_ = Mode::kChain;
      armed_ = r;
      cycles_ = 0;
    }
  } else if (armAt_ >= 0) {
    next = base_;
    if (r == armAt_) {
      armAt_ = -1;
      mode_ = Mode::kChain;
      armed_ = r;
      cycles_ = 0;
    }
  } else if (hold) {
    if (blipWasOut) next = base_;
    mode_ = Mode::kSlew;
  } else if (mode_ == Mode::kChain) {
    next = ChainStep(r, goal);
  } else {
    next = SlewStep(r, goal);
  }

  if (next != value_) lastMove_ = r;
  value_ = next;
  return value_;
}

int FieldShaper::ChainStep(std::int64_t r, int goal) {
  const std::int64_t phase = r - armed_;
  if (phase <= kLastFreePhase) return goal;
  if (phase < kBlipPhase) {
    base_ = value_;
    return base_;
  }
  if (phase == kBlipPhase) {
    if (cycles_ + 1 >= kCyclesBetweenPauses || std::abs(goal - base_) <= kChainExitGap) {
      mode_ = Mode::kSlew;
      return base_;
    }
    blipOut_ = true;
    return Nudge(base_, Direction(base_, goal));
  }
  if (phase == kCycleLength) {
    armed_ = r;
    ++cycles_;
  }
  return base_;
}

int FieldShaper::SlewStep(std::int64_t r, int goal) {
  const int gap = goal - value_;
  if (std::abs(gap) >= kChainEnterGap) {
    if (r - lastMove_ < kQuietReadings) return value_;
    base_ = value_;
    armAt_ = r + 2;
    blipOut_ = true;
    return Nudge(value_, Direction(value_, goal));
  }
  if (gap != 0 && r - lastMove_ >= kSlewSpacing) return value_ + Direction(value_, goal);
  return value_;
}

int FieldShaper::StartDischarge(int size) {
  int dir = value_ > 0 ? -1 : 1;
  if (std::abs(value_ + dir * size) > kLimit) dir = -dir;
  plateauValue_ = std::clamp(value_ + dir * size, -kLimit, kLimit);
  plateauLeft_ = kPlateauReadings;
  armAt_ = -1;
  mode_ = Mode::kSlew;
  return plateauValue_ - value_;
}

}  // namespace orvik::sim
