#include "replay/storms.h"

#include <gtest/gtest.h>

#include "replay/wall_time.h"

namespace orvik::replay {
namespace {

Episode Alarm(AlarmKind kind, WallSeconds start, WallSeconds end, std::vector<Detection> detections = {}) {
  return {0, "Mill 1", kind, start, end, false, std::move(detections)};
}

TEST(StormsTest, AlarmsThatOverlapOrTouchAreOneStormAndASecondBetweenThemPartsTwo) {
  struct Case {
    const char* name;
    std::vector<Episode> alarms;
    std::vector<std::pair<WallSeconds, WallSeconds>> storms;
  };
  const std::vector<Case> cases = {
      {"overlapping, given late first",
       {Alarm(AlarmKind::Lightning, 150, 400), Alarm(AlarmKind::HighField, 100, 200)},
       {{100, 400}}},
      {"one starting in the second the other ends",
       {Alarm(AlarmKind::HighField, 100, 200), Alarm(AlarmKind::Delta, 200, 320)},
       {{100, 320}}},
      {"a second apart",
       {Alarm(AlarmKind::HighField, 100, 200), Alarm(AlarmKind::Delta, 201, 320)},
       {{100, 200}, {201, 320}}},
      {"one inside a longer one",
       {Alarm(AlarmKind::VeryHighField, 100, 900), Alarm(AlarmKind::Delta, 300, 420),
        Alarm(AlarmKind::HighField, 950, 960)},
       {{100, 900}, {950, 960}}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<WallSeconds, WallSeconds>> storms;
    for (const Storm& s : GroupStorms(c.alarms)) storms.emplace_back(s.start, s.end);
    EXPECT_EQ(storms, c.storms) << c.name;
  }
}

TEST(StormsTest, DetectionsAreCountedInTheSmallestRingThatHoldsThemAndTimeUnderEachAlarmAdds) {
  const std::vector<Episode> alarms = {
      Alarm(AlarmKind::Lightning, 100, 700, {{100, 6}, {150, 2}, {200, 6}, {260, 13}}),
      Alarm(AlarmKind::HighField, 50, 80),
      Alarm(AlarmKind::HighField, 90, 400),
  };
  const std::vector<Storm> storms = GroupStorms(alarms);
  ASSERT_EQ(storms.size(), 2U);
  EXPECT_EQ(DetectionsPerRing(storms[1], "6, 12, 18, 24"), (std::map<int, int>{{6, 3}, {18, 1}}));
  EXPECT_EQ(DetectionsPerRing(storms[1], "5, 10"), (std::map<int, int>{{5, 1}, {10, 2}, {0, 1}}));
  ASSERT_TRUE(ClosestDetection(storms[1]));
  EXPECT_EQ(ClosestDetection(storms[1])->time, 150);
  EXPECT_FALSE(ClosestDetection(storms[0]));
  EXPECT_EQ(TimeUnderAlarm(alarms), (std::array<WallSeconds, 4>{340, 0, 0, 600}));
}

}  // namespace
}  // namespace orvik::replay

namespace orvik::replay {
namespace {

TEST(StormsTest, TheLoggedEpisodesAreReadByTheLogsOwnWordings) {
  const std::string log =
      "12/15/2026 12:00:00 Mill 1 High Field Alarm Active.\r\n"
      "12/15/2026 12:01:00 Mill 1 High High Field Alarm Active.\r\n"  // another source's
      "12/15/2026 12:02:00 Mill 1 High Lightning Detected at 3 miles.\r\n"
      "12/15/2026 12:02:00 Mill 1 High Lightning Alarm Active.\r\n"
      "12/15/2026 12:05:00 Mill 1 High Field Alarm Clear. (source settings changed)\r\n"
      "12/15/2026 12:06:00 Mill 1 High High Field Alarm Clear.\r\n";
  const WallSeconds noon = *ParseWallText("2026-12-15 12:00:00");
  const std::vector<Episode> episodes =
      LoggedEpisodes(log, "Mill 1", LocalTime{2026, 12, 15, 0, 0, 0, 0}, 60, noon + 3600);
  ASSERT_EQ(episodes.size(), 1U);
  EXPECT_EQ(episodes[0].kind, AlarmKind::HighField);
  EXPECT_EQ(episodes[0].end - episodes[0].start, 300);  // ended by the Clear with its note
  EXPECT_FALSE(episodes[0].open);
}

}  // namespace
}  // namespace orvik::replay
