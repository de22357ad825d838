#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tools/field_shaper.h"
#include "tools/sim_timeline.h"

namespace orvik::sim {

// The field change (in sentence units of 0.05 kV/m) over four readings for which the lightning
// detection reports the given distance in miles, chosen in the middle of the changes that give it
// (or, where none does, the nearest distance there is).
int StepForDistance(int miles);

// The distance in miles the detection reports for a change of step sentence units.
int DistanceForStep(int step);

// A discharge as it is sent.
struct Discharge {
  std::int64_t slot = 0;  // the sentence that carries the step
  double time = 0;        // seconds from the start of the run
  int distance = 0;       // miles
  int step = 0;           // signed sentence units; set when the discharge is sent
};

// One sentence slot: the moment a sentence is due and the bytes that go out then.
struct Slot {
  std::int64_t index = 0;  // counted from the start of the run
  double time = 0;         // seconds from the start of the run
  bool connected = true;   // false during a disconnect
  std::string bytes;       // empty in a silence or a disconnect
};

// Produces the byte stream of a simulated field mill from a timeline, one slot at a time,
// without waiting: the caller decides when each slot goes out.
class Generator {
 public:
  // rate is in sentences per second; loop starts the timeline again when it ends.
  Generator(Timeline timeline, double rate, std::uint64_t seed, bool loop);

  // The next slot; false at the end of the timeline.
  bool Next(Slot& slot);

  double Rate() const { return rate_; }
  // Discharges of the rounds started so far, in the order sent. Those that had to wait for a
  // fault or another discharge carry the time they are sent at.
  const std::vector<Discharge>& Discharges() const { return discharges_; }
  // Discharges that did not fit before the end of their round.
  int DroppedDischarges() const { return dropped_; }
  // The events of the current round with random choices made and flashes turned into single
  // discharges at the moments they are sent; a timeline of these lines gives the same stream.
  Timeline ResolvedTimeline() const;

 private:
  using Window = std::pair<std::int64_t, std::int64_t>;  // slots [first, end) of a round

  struct Fault {
    std::int64_t slot;
    EventKind kind;
    int count;
  };
  struct Relaxation {
    std::int64_t from;  // the slot after which the step starts to relax
    double size;        // sentence units
  };

  void StartRound();
  std::int64_t SlotAt(double seconds) const;  // the first slot of the round at or after seconds
  void PlanDischarges(std::vector<std::pair<std::int64_t, int>> wanted);
  static bool Inside(const std::vector<Window>& windows, std::int64_t local);
  double Background(double t, double& noise) const;
  double Target(std::int64_t slot, double t);
  std::string Sentence(std::int64_t local, int value);

  Timeline timeline_;
  double rate_;
  bool loop_;
  double length_;
  std::int64_t slotsPerRound_;
  std::mt19937_64 plan_;     // random choices of the timeline
  std::mt19937_64 weather_;  // noise of the field
  std::mt19937_64 garbage_;  // garbage bytes

  std::int64_t next_ = 0;        // the next slot
  std::int64_t roundStart_ = 0;  // the first slot of the current round
  std::vector<Window> silences_;
  std::vector<Window> disconnects_;
  std::vector<Window> rotor_;
  std::vector<Window> selfTest_;
  std::vector<Window> holds_;
  std::vector<Fault> faults_;
  std::vector<Discharge> discharges_;
  std::size_t nextDischarge_ = 0;
  std::size_t roundDischarges_ = 0;  // index of the current round's first discharge
  int dropped_ = 0;
  std::vector<Relaxation> relaxing_;
  double noiseState_ = 0;
  FieldShaper shaper_;
};

}  // namespace orvik::sim
