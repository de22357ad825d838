#include "tools/sim_timeline.h"

#include <gtest/gtest.h>

#include <string>

namespace orvik::sim {
namespace {

Event Only(std::string_view line) {
  Timeline timeline;
  std::string error;
  EXPECT_TRUE(ParseTimeline(line, "test", timeline, error)) << line << ": " << error;
  EXPECT_EQ(timeline.events.size(), 1U) << line;
  return timeline.events.empty() ? Event{} : timeline.events[0];
}

TEST(SimTimeline, ReadsEveryCommandWithItsDefaults) {
  struct Case {
    const char* line;
    Event expected;
  };
  const auto event = [](double time, EventKind kind) {
    Event e;
    e.time = time;
    e.kind = kind;
    return e;
  };
  Event fair = event(0, EventKind::kFair);
  fair.level = 0.6;
  fair.noise = 0.05;
  Event storm = event(5, EventKind::kStorm);
  storm.level = -9.5;
  storm.rise = 40;
  storm.hold = 240;
  storm.fall = 120;
  storm.noise = 0.3;
  Event noisyStorm = storm;
  noisyStorm.noise = 1.5;
  Event lightning = event(90, EventKind::kLightning);
  lightning.distance = 8;
  Event flashes = event(12.5, EventKind::kFlashes);
  flashes.count = 5;
  flashes.seconds = 30;
  flashes.distance = 2;
  flashes.farthest = 20;
  Event nearFlashes = flashes;
  nearFlashes.distance = 1;
  nearFlashes.farthest = 4;
  Event rotor = event(70, EventKind::kRotor);
  rotor.seconds = 15;
  Event badsum = event(1, EventKind::kBadChecksum);
  badsum.count = 1;
  Event broken = event(1, EventKind::kBroken);
  broken.count = 3;
  Event garbage = event(1, EventKind::kGarbage);
  garbage.count = 14;

  const Case cases[] = {
      {"0 fair 0.6", fair},
      {"0:05 storm -9.5 40 240 120", storm},
      {"5 storm -9.5 40 240 120 1.5  # a rougher one", noisyStorm},
      {"1:30 lightning 8", lightning},
      {"90 lightning", event(90, EventKind::kLightning)},
      {"12.5 flashes 5 30", flashes},
      {"12.5\tflashes 5 30 1 4\r", nearFlashes},
      {"1:10 rotor 15", rotor},
      {"1 badsum", badsum},
      {"1 broken 3", broken},
      {"1 garbage", garbage},
      {"600 end", event(600, EventKind::kEnd)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Only(c.line), c.expected) << c.line;
    // Written out again, the event reads back the same.
    EXPECT_EQ(Only(FormatEvent(c.expected)), c.expected) << FormatEvent(c.expected);
  }
}

TEST(SimTimeline, MistakesNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"0 fair 0.5\nsoon lightning 5", "t.txt:2: \"soon\" is not a time (seconds, or minutes:seconds)"},
      {"1:75 end", "t.txt:1: \"1:75\" is not a time"},
      {"-3 end", "t.txt:1: \"-3\" is not a time"},
      {"10", "t.txt:1: a command must follow the time"},
      {"10 thunder", "t.txt:1: unknown command \"thunder\""},
      {"10 lightning 0", "t.txt:1: the distance must be a whole number from 1 to 21, not \"0\""},
      {"10 lightning 22", "t.txt:1: the distance must be a whole number from 1 to 21"},
      {"10 lightning 5 6", "t.txt:1: expected \"TIME lightning [MILES]\""},
      {"10 fair", "t.txt:1: expected \"TIME fair LEVEL [NOISE]\""},
      {"10 fair 150", "t.txt:1: the level must be a number from -99 to 99, not \"150\""},
      {"10 storm -9 40 240", "t.txt:1: expected \"TIME storm PEAK RISE HOLD FALL [NOISE]\""},
      {"10 flashes 5 30 4", "t.txt:1: expected \"TIME flashes COUNT SECONDS [NEAREST FARTHEST]\""},
      {"10 flashes 5 30 9 3", "t.txt:1: the farthest distance must be a whole number from 9 to 21"},
      {"10 silence 0", "t.txt:1: the length must be a number of seconds above 0, not \"0\""},
      {"10 rotor", "t.txt:1: expected \"TIME COMMAND SECONDS\""},
      {"10 garbage 0", "t.txt:1: the byte count must be a whole number from 1 to 10000"},
      {"10 broken x", "t.txt:1: the count must be a whole number from 1 to 1000, not \"x\""},
      {"10 end now", "t.txt:1: expected \"TIME end\""},
  };
  for (const Case& c : cases) {
    Timeline timeline;
    std::string error;
    EXPECT_FALSE(ParseTimeline(c.text, "t.txt", timeline, error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0U) << c.text << " gave: " << error;
    EXPECT_TRUE(timeline.events.empty()) << c.text;
  }
}

TEST(SimTimeline, EventsAreOrderedByTimeAndEndTheTimeline) {
  Timeline timeline;
  std::string error;
  ASSERT_TRUE(ParseTimeline("# a comment line\n\n30 lightning 5\n10 rotor 5\n10 silence 2\n", "a", timeline, error));
  ASSERT_TRUE(ParseTimeline("20 storm -5 10 20 30\n", "b", timeline, error));
  ASSERT_EQ(timeline.events.size(), 4U);
  EXPECT_EQ(timeline.events[0].kind, EventKind::kRotor);
  EXPECT_EQ(timeline.events[1].kind, EventKind::kSilence);
  EXPECT_EQ(timeline.events[2].kind, EventKind::kStorm);
  EXPECT_EQ(timeline.events[3].kind, EventKind::kLightning);
  // A minute after the storm has gone.
  EXPECT_DOUBLE_EQ(TimelineLength(timeline), 20 + 60 + 60);

  ASSERT_TRUE(ParseTimeline("100 end\n50 end\n", "c", timeline, error));
  EXPECT_DOUBLE_EQ(TimelineLength(timeline), 50);
}

TEST(SimTimeline, BuiltinsRead) {
  for (const std::string_view name : BuiltinNames()) {
    Timeline timeline;
    std::string error;
    EXPECT_TRUE(ParseTimeline(*BuiltinTimeline(name), name, timeline, error)) << error;
    EXPECT_GT(TimelineLength(timeline), 60) << name;
  }
  EXPECT_FALSE(BuiltinTimeline("hurricane"));
}

}  // namespace
}  // namespace orvik::sim
