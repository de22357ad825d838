#include "tools/sim_generator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "acquisition/sentence.h"

namespace orvik::sim {

namespace {

constexpr double kKvPerUnit = 0.05;        // a sentence unit of 0.01 is 0.05 kV/m
constexpr double kDefaultFairLevel = 0.5;  // kV/m before the first "fair" event
constexpr double kDefaultFairNoise = 0.05;
constexpr double kNoiseCorrelation = 2.0;     // seconds
constexpr double kRelaxationTime = 3.0;       // seconds for a discharge's step to fall to 1/e
constexpr int kFaultMargin = 20;              // readings held still on each side of a fault
constexpr std::int64_t kFirstDischarge = 20;  // a receiver skips its first 11 readings
constexpr std::int64_t kDischargeSpacing = 16;
constexpr int kDetectionDelay = 2;  // the detection measures a step two readings after it
constexpr int kLargestStep = 2 * FieldShaper::kLimit;

std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27U)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31U);
}

// Random numbers from the engine's output alone, so a seed gives the same run everywhere.
double Uniform(std::mt19937_64& g) { return static_cast<double>(g() >> 11U) * 0x1.0p-53; }

int Between(std::mt19937_64& g, int low, int high) {
  return std::min(high, low + static_cast<int>(Uniform(g) * (high - low + 1)));
}

double Gaussian(std::mt19937_64& g) {
  const double u1 = 1.0 - Uniform(g);
  const double u2 = Uniform(g);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

// The detection's distance estimate in miles, before truncation.
double RawDistance(int step) { return 10.0 * std::pow(std::abs(step) * kKvPerUnit, -1.0 / 3.0) - 1.0; }

// 0 before a storm, rising to 1 at its peak, 1 while it stays, falling back to 0 as it leaves.
double StormShape(const Event& storm, double since) {
  if (since < 0) return 0;
  if (since < storm.rise) return (1 - std::cos(std::numbers::pi * since / storm.rise)) / 2;
  since -= storm.rise;
  if (since < storm.hold) return 1;
  since -= storm.hold;
  if (since < storm.fall) return (1 + std::cos(std::numbers::pi * since / storm.fall)) / 2;
  return 0;
}

}  // namespace

int DistanceForStep(int step) { return static_cast<int>(RawDistance(step)); }

int StepForDistance(int miles) {
  int best = 0;
  double bestScore = 0;
  for (int step = 1; step <= kLargestStep; ++step) {
    const double raw = RawDistance(step);
    // A change right at a whole mile could round either way once the receiver sums it up.
    if (std::abs(raw - std::round(raw)) < 1e-6) continue;
    const double score = std::abs(static_cast<int>(raw) - miles) * 1000.0 + std::abs(raw - (miles + 0.5));
    if (best == 0 || score < bestScore) {
      best = step;
      bestScore = score;
    }
  }
  return best;
}

Generator::Generator(Timeline timeline, double rate, std::uint64_t seed, bool loop)
    : timeline_(std::move(timeline)),
      rate_(rate),
      loop_(loop),
      length_(TimelineLength(timeline_)),
      slotsPerRound_(std::max<std::int64_t>(1, SlotAt(length_))),
      plan_(SplitMix(seed)),
      weather_(SplitMix(seed + 1)),
      garbage_(SplitMix(seed + 2)) {
  StartRound();
}

std::int64_t Generator::SlotAt(double seconds) const {
  return static_cast<std::int64_t>(std::ceil(seconds * rate_ - 1e-9));
}

void Generator::StartRound() {
  roundStart_ = next_;
  silences_.clear();
  disconnects_.clear();
  rotor_.clear();
  selfTest_.clear();
  holds_.clear();
  faults_.clear();
  std::vector<std::pair<std::int64_t, int>> wanted;
  const auto hold = [this](std::int64_t first, std::int64_t end) {
    holds_.emplace_back(first - kFaultMargin, end + kFaultMargin);
  };

  for (const Event& e : timeline_.events) {
    if (e.time >= length_) break;
    const std::int64_t s = SlotAt(e.time);
    switch (e.kind) {
      case EventKind::kSilence:
      case EventKind::kDisconnect: {
        const Window w(s, SlotAt(e.time + e.seconds));
        (e.kind == EventKind::kSilence ? silences_ : disconnects_).push_back(w);
        hold(w.first, w.second);
        break;
      }
      case EventKind::kRotor:
      case EventKind::kSelfTest:
        (e.kind == EventKind::kRotor ? rotor_ : selfTest_).emplace_back(s, SlotAt(e.time + e.seconds));
        break;
      case EventKind::kBadChecksum:
      case EventKind::kBroken:
        faults_.push_back({s, e.kind, e.count});
        hold(s, s + e.count);
        break;
      case EventKind::kGarbage:
        faults_.push_back({s, e.kind, e.count});
        hold(s, s + 1);
        break;
      case EventKind::kLightning:
        wanted.emplace_back(s, e.distance != 0 ? e.distance : Between(plan_, 2, 20));
        break;
      case EventKind::kFlashes:
        for (int i = 0; i < e.count; ++i) {
          const std::int64_t at = SlotAt(e.time + Uniform(plan_) * e.seconds);
          wanted.emplace_back(at, Between(plan_, e.distance, e.farthest));
        }
        break;
      case EventKind::kFair:
      case EventKind::kStorm:
      case EventKind::kEnd:
        break;
    }
  }
  PlanDischarges(std::move(wanted));
}

// A discharge must come after the receivers have had quiet readings since any fault, far enough
// from the one before that the detection looks again, and wholly before a fault's quiet time.
void Generator::PlanDischarges(std::vector<std::pair<std::int64_t, int>> wanted) {
  std::stable_sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::vector<Window> faultHolds = holds_;
  roundDischarges_ = discharges_.size();
  nextDischarge_ = roundDischarges_;
  std::int64_t previous = -kDischargeSpacing;
  for (const auto& [slot, distance] : wanted) {
    std::int64_t k = std::max({slot, kFirstDischarge, previous + kDischargeSpacing});
    for (bool moved = true; moved;) {
      moved = false;
      for (const Window& w : faultHolds) {
        if (k + kDetectionDelay >= w.first && k < w.second) {
          k = w.second;
          moved = true;
        }
      }
    }
    // A serial reader parses a sentence when the next one starts, so one more must follow.
    if (k + kDetectionDelay + 1 >= slotsPerRound_) {
      ++dropped_;
      continue;
    }
    discharges_.push_back({roundStart_ + k, static_cast<double>(roundStart_ + k) / rate_, distance, 0});
    holds_.emplace_back(k - FieldShaper::kQuietReadings, k);
    previous = k;
  }
}

bool Generator::Inside(const std::vector<Window>& windows, std::int64_t local) {
  return std::any_of(windows.begin(), windows.end(),
                     [local](const Window& w) { return local >= w.first && local < w.second; });
}

double Generator::Background(double t, double& noise) const {
  double level = kDefaultFairLevel;
  noise = kDefaultFairNoise;
  for (const Event& e : timeline_.events) {
    if (e.time > t) break;
    if (e.kind == EventKind::kFair) {
      level = e.level;
      noise = e.noise;
    }
  }
  const double fairNoise = noise;
  double field = level;
  double fairAtStorm = kDefaultFairLevel;
  for (const Event& e : timeline_.events) {
    if (e.time > t) break;
    if (e.kind == EventKind::kFair) fairAtStorm = e.level;
    if (e.kind != EventKind::kStorm) continue;
    const double u = StormShape(e, t - e.time);
    field += (e.level - fairAtStorm) * u;
    noise += (e.noise - fairNoise) * u;
  }
  noise = std::max(0.0, noise);
  return field;
}

double Generator::Target(std::int64_t slot, double t) {
  double noise = 0;
  double units = (Background(t, noise) + noise * noiseState_) / kKvPerUnit;
  for (const Relaxation& r : relaxing_) {
    units +=
        slot <= r.from ? r.size : r.size * std::exp(-static_cast<double>(slot - r.from) / (rate_ * kRelaxationTime));
  }
  std::erase_if(relaxing_, [&](const Relaxation& r) {
    return slot > r.from &&
           std::abs(r.size) * std::exp(-static_cast<double>(slot - r.from) / (rate_ * kRelaxationTime)) < 0.05;
  });
  return units;
}

std::string Generator::Sentence(std::int64_t local, int value) {
  const int status = Inside(rotor_, local) ? 1 : Inside(selfTest_, local) ? 2 : 0;
  EventKind fault = EventKind::kFair;
  int garbageBytes = 0;
  for (const Fault& f : faults_) {
    if (f.kind == EventKind::kGarbage ? local == f.slot : local >= f.slot && local < f.slot + f.count) {
      if (f.kind == EventKind::kGarbage) {
        garbageBytes += f.count;
      } else {
        fault = f.kind;
      }
    }
  }

  // A status digit of 3 is what the structure check refuses.
  auto s = sentence::Encode(value / 100.0, fault == EventKind::kBroken ? 3 : status);
  if (fault == EventKind::kBadChecksum) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    s[11] = kHex[(kHex.find(s[11]) + 1) % kHex.size()];
  }
  std::string text(s.data(), s.size());
  for (int i = 0; i < garbageBytes; ++i) {
    char byte = '$';
    while (byte == '$') byte = static_cast<char>(garbage_() & 0xFFU);
    text += byte;
  }
  return text;
}

bool Generator::Next(Slot& slot) {
  if (next_ - roundStart_ >= slotsPerRound_) {
    if (!loop_) return false;
    StartRound();
  }
  const std::int64_t local = next_ - roundStart_;
  slot.index = next_;
  slot.time = static_cast<double>(next_) / rate_;
  slot.connected = !Inside(disconnects_, local);
  slot.bytes.clear();

  const double keep = std::exp(-1.0 / (rate_ * kNoiseCorrelation));
  noiseState_ = keep * noiseState_ + std::sqrt(1 - keep * keep) * Gaussian(weather_);

  if (slot.connected && !Inside(silences_, local)) {
    if (nextDischarge_ < discharges_.size() && discharges_[nextDischarge_].slot == next_) {
      Discharge& d = discharges_[nextDischarge_++];
      d.step = shaper_.StartDischarge(StepForDistance(d.distance));
      relaxing_.push_back({next_ + kDetectionDelay, static_cast<double>(d.step)});
    }
    const int value = shaper_.Step(Target(next_, static_cast<double>(local) / rate_), Inside(holds_, local));
    slot.bytes = Sentence(local, value);
  }
  ++next_;
  return true;
}

Timeline Generator::ResolvedTimeline() const {
  Timeline resolved;
  for (const Event& e : timeline_.events) {
    if (e.kind != EventKind::kLightning && e.kind != EventKind::kFlashes) resolved.events.push_back(e);
  }
  if (std::none_of(resolved.events.begin(), resolved.events.end(),
                   [](const Event& e) { return e.kind == EventKind::kEnd; })) {
    Event end;
    end.kind = EventKind::kEnd;
    end.time = length_;
    resolved.events.push_back(end);
  }
  for (std::size_t i = roundDischarges_; i < discharges_.size(); ++i) {
    Event e;
    e.kind = EventKind::kLightning;
    e.time = static_cast<double>(discharges_[i].slot - roundStart_) / rate_;
    e.distance = discharges_[i].distance;
    resolved.events.push_back(e);
  }
  std::stable_sort(resolved.events.begin(), resolved.events.end(),
                   [](const Event& a, const Event& b) { return a.time < b.time; });
  return resolved;
}

}  // namespace orvik::sim
