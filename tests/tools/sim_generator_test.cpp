#include "tools/sim_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "acquisition/sentence.h"
#include "tests/tools/reference_receiver.h"
#include "tools/sim_timeline.h"

namespace orvik::sim {
namespace {

using test::Receiver;

Timeline Parse(std::string_view text) {
  Timeline timeline;
  std::string error;
  EXPECT_TRUE(ParseTimeline(text, "test", timeline, error)) << error;
  return timeline;
}

Timeline Builtin(std::string_view name) { return Parse(*BuiltinTimeline(name)); }

struct Stream {
  std::string bytes;
  std::vector<Slot> slots;  // without their bytes
  std::vector<bool> sent;   // whether each slot sent anything
  std::vector<Discharge> discharges;
};

Stream Drive(const Timeline& timeline, double rate, std::uint64_t seed, Receiver* serial = nullptr,
             Receiver* network = nullptr) {
  Generator g(timeline, rate, seed, false);
  Stream run;
  Slot slot;
  while (g.Next(slot)) {
    run.bytes += slot.bytes;
    if (serial != nullptr) serial->Feed(slot.bytes, slot.index);
    if (network != nullptr) network->Feed(slot.bytes, slot.index);
    run.sent.push_back(!slot.bytes.empty());
    slot.bytes.clear();
    run.slots.push_back(slot);
  }
  run.discharges = g.Discharges();
  return run;
}

// Each reported detection belongs to one discharge, found at its distance within a mile, within
// a few readings of it; no discharge goes unseen and nothing else is reported.
void ExpectDetectionsMatch(const Stream& run, const Receiver& receiver, const std::string& legend) {
  const std::vector<test::Detection> reported = receiver.Reported();
  ASSERT_EQ(reported.size(), run.discharges.size()) << legend;
  for (std::size_t i = 0; i < reported.size(); ++i) {
    const Discharge& d = run.discharges[i];
    // The step is measured two readings after it starts, and a serial reader parses a sentence
    // when the next one begins.
    EXPECT_GE(reported[i].tag, d.slot + 2) << legend << " discharge " << i;
    EXPECT_LE(reported[i].tag, d.slot + 3) << legend << " discharge " << i;
    EXPECT_LE(std::abs(reported[i].distance - d.distance), 1)
        << legend << " discharge " << i << " at " << d.time << " s, " << d.distance << " miles";
  }
}

TEST(SimGenerator, StormDischargesAreFoundAtTheirDistances) {
  for (const double rate : {1.0, 10.0, 68.0}) {
    for (const std::uint64_t seed : {1U, 2U, 7U}) {
      Receiver serial(Receiver::Kind::kSerial);
      Receiver network(Receiver::Kind::kNetwork);
      const Stream run = Drive(Builtin("storm"), rate, seed, &serial, &network);
      const std::string legend = "rate " + std::to_string(rate) + " seed " + std::to_string(seed);
      EXPECT_GE(run.discharges.size(), 20U) << legend;
      ExpectDetectionsMatch(run, serial, legend + " serial");
      ExpectDetectionsMatch(run, network, legend + " network");
      EXPECT_TRUE(serial.StructureFailures().empty()) << legend;
      EXPECT_TRUE(serial.ChecksumFailures().empty()) << legend;
    }
  }
}

// A discharge that asks for a distance is found exactly there, except where the sentence's
// resolution has no change for it; then it lands a mile off.
TEST(SimGenerator, EveryDistanceIsReachable) {
  for (int miles = kNearestDischarge; miles <= kFarthestDischarge; ++miles) {
    const bool exact = miles != 15 && miles != 18 && miles != 19 && miles != 21;
    const int got = DistanceForStep(StepForDistance(miles));
    if (exact) {
      EXPECT_EQ(got, miles);
    } else {
      EXPECT_EQ(std::abs(got - miles), 1) << miles;
    }

    Receiver serial(Receiver::Kind::kSerial);
    const Stream run = Drive(Parse("0 fair -3\n5 lightning " + std::to_string(miles) + "\n10 end\n"), 10, 1, &serial);
    ASSERT_EQ(serial.Reported().size(), 1U) << miles;
    EXPECT_EQ(serial.Reported()[0].distance, got) << miles;
  }
}

// Fast swings, heavy noise, close discharges and every fault, at the slowest and fastest rates:
// the detection still finds exactly the discharges.
TEST(SimGenerator, RoughWeatherMakesNoFalseDetections) {
  const Timeline rough = Parse(R"(
0 fair 0.5 0.5
3 storm -40 8 20 8 3
12 flashes 10 40 1 21
30 garbage 28
33 badsum 2
36 broken 2
40 silence 3
44 storm 60 5 10 5 5
46 flashes 8 20 1 10
60 disconnect 2
63 fair -1 1
64 rotor 4
66 flashes 4 8 1 20
75 end
)");
  for (const double rate : {0.5, 10.0, 68.0}) {
    for (const std::uint64_t seed : {3U, 4U}) {
      Receiver serial(Receiver::Kind::kSerial);
      Receiver network(Receiver::Kind::kNetwork);
      const Stream run = Drive(rough, rate, seed, &serial, &network);
      const std::string legend = "rate " + std::to_string(rate) + " seed " + std::to_string(seed);
      ExpectDetectionsMatch(run, serial, legend + " serial");
      ExpectDetectionsMatch(run, network, legend + " network");
      for (const test::Accepted& r : network.Readings()) ASSERT_LE(std::abs(r.field), 99.95) << legend;
    }
  }
}

TEST(SimGenerator, StormDemoShowsEveryAlarmWithinAMinute) {
  Receiver serial(Receiver::Kind::kSerial);
  const double rate = 10;
  Drive(Builtin("storm"), rate, 1, &serial);
  const auto firstMinute = static_cast<std::int64_t>(60 * rate);

  // The field alarms look at every tenth reading: 5 and 7 kV/m are the default setpoints.
  double strongest = 0;
  const std::vector<test::Accepted>& readings = serial.Readings();
  for (std::size_t i = 9; i < readings.size() && readings[i].tag < firstMinute; i += 10) {
    strongest = std::max(strongest, std::abs(readings[i].field));
  }
  EXPECT_GE(strongest, 7.0);

  // Rings 6, 12 and 18 light up.
  std::vector<int> rings;
  for (const test::Detection& d : serial.Reported()) {
    if (d.tag < firstMinute) rings.push_back(d.distance < 6 ? 6 : d.distance < 12 ? 12 : 18);
  }
  for (const int ring : {6, 12, 18}) EXPECT_NE(std::find(rings.begin(), rings.end(), ring), rings.end()) << ring;

  // The chart moves: the field changes from one display cycle to the next most of the time.
  int still = 0;
  for (std::size_t i = 19; i < readings.size() && readings[i].tag < firstMinute; i += 10) {
    if (readings[i].field == readings[i - 10].field) ++still;
  }
  EXPECT_LT(still, 20);
}

// Every sentence passes the parser's checks except the ones made to fail, and each fault shows
// where the timeline puts it.
TEST(SimGenerator, FaultsAreTheOnlyBadSentences) {
  const double rate = 10;
  Receiver serial(Receiver::Kind::kSerial);
  Receiver network(Receiver::Kind::kNetwork);
  const Stream run = Drive(Builtin("faults"), rate, 1, &serial, &network);

  // badsum 1; broken 1; garbage 14 bytes after one sentence, which makes that piece fail.
  ASSERT_EQ(serial.ChecksumFailures().size(), 1U);
  EXPECT_EQ(serial.ChecksumFailures()[0].size(), sentence::kLength);
  EXPECT_TRUE(sentence::HasValidStructure(serial.ChecksumFailures()[0]));
  ASSERT_EQ(serial.StructureFailures().size(), 2U);
  EXPECT_EQ(serial.StructureFailures()[0][8], '3');
  EXPECT_EQ(serial.StructureFailures()[1].size(), sentence::kLength + 14);
  EXPECT_EQ(serial.StructureFailures()[1].find('$', 1), std::string::npos);
  // Fourteen garbage bytes keep a network reader's records aligned: one record fails.
  EXPECT_EQ(network.ChecksumFailures().size(), 1U);
  EXPECT_EQ(network.StructureFailures().size(), 2U);

  // Status digits: rotor fault from 10 s for 15 s, self-test fault from 35 s for 15 s.
  const auto at = [rate](double seconds) { return static_cast<std::int64_t>(seconds * rate); };
  for (const test::Accepted& r : network.Readings()) {
    const int expected = r.tag >= at(10) && r.tag < at(25) ? 1 : r.tag >= at(35) && r.tag < at(50) ? 2 : 0;
    ASSERT_EQ(r.status, expected) << "slot " << r.tag;
  }

  // The silence (90 s for 40 s) sends nothing and stays connected; the disconnect (150 s for
  // 40 s) sends nothing and is marked.
  for (const Slot& s : run.slots) {
    const bool silent = s.index >= at(90) && s.index < at(130);
    const bool disconnected = s.index >= at(150) && s.index < at(190);
    ASSERT_EQ(s.connected, !disconnected) << s.index;
    ASSERT_EQ(run.sent[static_cast<std::size_t>(s.index)], !silent && !disconnected) << s.index;
  }
  EXPECT_EQ(run.slots.size(), static_cast<std::size_t>(at(240)));

  // The discharge after the faults is found.
  ExpectDetectionsMatch(run, serial, "faults");
}

TEST(SimGenerator, SeedReproducesTheBytes) {
  const Timeline timeline = Parse("0 fair 1 0.3\n5 flashes 5 20\n8 garbage 40\n30 end\n");
  const std::string first = Drive(timeline, 10, 5).bytes;
  EXPECT_EQ(Drive(timeline, 10, 5).bytes, first);
  EXPECT_NE(Drive(timeline, 10, 6).bytes, first);

  // The timeline with its random choices written out gives the same bytes again.
  Generator g(timeline, 10, 5, false);
  const Timeline resolved = g.ResolvedTimeline();
  EXPECT_EQ(std::count_if(resolved.events.begin(), resolved.events.end(),
                          [](const Event& e) { return e.kind == EventKind::kLightning; }),
            5);
  std::string text;
  for (const Event& e : resolved.events) text += FormatEvent(e) + "\n";
  EXPECT_EQ(Drive(Parse(text), 10, 5).bytes, first) << text;
}

TEST(SimGenerator, DischargesWaitForFaultsAndEachOther) {
  const double rate = 10;
  const Stream run = Drive(Parse(R"(
0 fair -2
5 lightning 8
5.2 lightning 9
10 silence 5
12 lightning 4
29.9 lightning 6
30 end
)"),
                           rate, 1);
  ASSERT_EQ(run.discharges.size(), 3U);
  EXPECT_EQ(run.discharges[0].slot, 50);
  // The second waits until the detection looks again after the first.
  EXPECT_GE(run.discharges[1].slot, 50 + 14);
  EXPECT_LT(run.discharges[1].slot, 50 + 20);
  // The one in the silence comes after it, once the receivers have had quiet readings.
  EXPECT_GE(run.discharges[2].slot, 150 + 13);
  EXPECT_LT(run.discharges[2].slot, 150 + 30);
  // The last one has no room before the end.
  Generator g(Parse("0 fair 1\n29.9 lightning 6\n30 end\n"), rate, 1, false);
  EXPECT_EQ(g.DroppedDischarges(), 1);
  EXPECT_TRUE(g.Discharges().empty());
}

TEST(SimGenerator, LoopStartsTheTimelineAgain) {
  Generator g(Parse("0 fair 2\n1 lightning 5\n3 end\n"), 10, 1, true);
  Slot slot;
  Receiver serial(Receiver::Kind::kSerial);
  for (int i = 0; i < 95; ++i) {
    ASSERT_TRUE(g.Next(slot));
    serial.Feed(slot.bytes, slot.index);
  }
  EXPECT_DOUBLE_EQ(slot.time, 9.4);
  ASSERT_EQ(g.Discharges().size(), 4U);
  EXPECT_EQ(g.Discharges()[3].slot, 90 + 20);
  EXPECT_EQ(serial.Reported().size(), 3U);
}

}  // namespace
}  // namespace orvik::sim
