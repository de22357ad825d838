// The event markers the viewer draws: the day's alarms and detections of a file's source, read
// from an event log written by Orvik's own EventLog.

#include "viewer/event_markers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/event_log.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

TEST(EventMarkers, TheFileNameGivesTheSourceAndTheDay) {
  struct Case {
    const char* name;
    std::optional<DataFileDay> expected;
  };
  const Case cases[] = {
      {"Data Source 1-07042013.orvik", DataFileDay{"Data Source 1", 7, 4, 2013}},
      {"Mill-A-12312026.orvik", DataFileDay{"Mill-A", 12, 31, 2026}},
      {"-07042013.orvik", std::nullopt},      // no source
      {"Mill-13042013.orvik", std::nullopt},  // no month 13
      {"Mill-0704201.orvik", std::nullopt},   // seven digits
      {"Mill 07042013.orvik", std::nullopt},  // no dash
      {"Mill-07042013.orvik.bak", std::nullopt},
      {"Mill-07O42013.orvik", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseDataFileName(c.name), c.expected);
  }
}

TEST(EventMarkers, OnlyTheAlarmsAndDetectionsOfTheSourceOnTheDay) {
  test::TempDir dir;
  test::ManualClock clock(LocalTime{2013, 7, 4, 14, 3, 7, 0});
  const std::string path = dir.File(kEventLogFileName);
  {
    EventLog log(clock, dir.Path().string());
    log.SetPath(path);
    const auto at = [&](int day, int h, int m, int s, const std::string& text) {
      clock.Set(LocalTime{2013, 7, day, h, m, s, 0});
      log.Add(OtherEntry(text));
    };
    at(4, 0, 0, 1, "SYSTEM Orvik Software Started.");
    at(3, 14, 5, 0, "Mill 1 High Field Alarm Active.");  // the day before
    at(4, 14, 3, 7, "Mill 1 High Field Alarm Active.");
    at(4, 14, 3, 9, "Mill 10 Very High Field Alarm Active.");  // another source
    at(4, 14, 3, 10, "Mill 1 Very High Field Alarm Active.");
    at(4, 14, 3, 15, "Mill 1 Delta Alarm Active.");
    at(4, 14, 3, 20, "Mill 1 Lightning Detected at 7 miles.");
    at(4, 14, 3, 21, "Mill 1 Lightning Alarm Active.");
    at(4, 14, 3, 22, "[Mill 1] Bad data sentence - failed checksum ($+01.23,0*C8)");
    at(4, 14, 4, 0, "Mill 1 Rotor Fault.");
    at(4, 14, 20, 0, "Mill 1 Very High Field Alarm Clear.");
    at(4, 14, 25, 0, "Mill 1 High Field Alarm Clear.");
    at(4, 14, 40, 0, "Mill 1 Lightning Alarm Clear.");
    at(5, 0, 0, 1, "Mill 1 High Field Alarm Active.");  // the day after
  }
  const std::vector<EventMarker> markers = ReadEventMarkers(path, {"Mill 1", 7, 4, 2013});
  const auto time = [](int h, int m, int s) { return 1460 + (h / 24.0) + (m / 1440.0) + (s / 86400.0); };
  struct Expected {
    double time;
    EventKind kind;
    bool clear;
    const char* text;
  };
  const Expected expected[] = {
      {time(14, 3, 7), EventKind::kHighField, false, "14:03:07 Mill 1 High Field Alarm Active."},
      {time(14, 3, 10), EventKind::kVeryHighField, false, "14:03:10 Mill 1 Very High Field Alarm Active."},
      {time(14, 3, 15), EventKind::kDelta, false, "14:03:15 Mill 1 Delta Alarm Active."},
      {time(14, 3, 20), EventKind::kLightningDetected, false, "14:03:20 Mill 1 Lightning Detected at 7 miles."},
      {time(14, 3, 21), EventKind::kLightningAlarm, false, "14:03:21 Mill 1 Lightning Alarm Active."},
      {time(14, 20, 0), EventKind::kVeryHighField, true, "14:20:00 Mill 1 Very High Field Alarm Clear."},
      {time(14, 25, 0), EventKind::kHighField, true, "14:25:00 Mill 1 High Field Alarm Clear."},
      {time(14, 40, 0), EventKind::kLightningAlarm, true, "14:40:00 Mill 1 Lightning Alarm Clear."},
  };
  ASSERT_EQ(markers.size(), std::size(expected));
  for (std::size_t i = 0; i < markers.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_NEAR(markers[i].time, expected[i].time, 1e-9);
    EXPECT_EQ(markers[i].kind, expected[i].kind);
    EXPECT_EQ(markers[i].clear, expected[i].clear);
    EXPECT_EQ(markers[i].text, expected[i].text);
  }
  EXPECT_TRUE(ReadEventMarkers(path, {"Mill 2", 7, 4, 2013}).empty());
  EXPECT_TRUE(ReadEventMarkers(dir.File("missing.log"), {"Mill 1", 7, 4, 2013}).empty());
}

TEST(EventMarkers, ALogOfOtherThingsGivesNothingAndDoesNoHarm) {
  test::TempDir dir;
  const std::string path = dir.File(kEventLogFileName);
  // An over-long line, a line without its line break at the end, control bytes, binary bytes.
  std::string text = std::string(5000, 'x') + "07/04/2013 10:00:00 M High Field Alarm Active.\r\n";
  text += "07/04/2013 10:00:01 M\x1b[2J High Field Alarm Active.\r\n";
  text += "07/04/2013 25:00:00 M High Field Alarm Active.\r\n";
  text += std::string("\0\xff\x01\n", 4);
  text += "07/04/2013 10:00:02 M High Field Alarm Clear. (\x07)\r\n";
  text += "07/04/2013 10:00:03 M Delta Alarm Active.";
  test::WriteFile(path, text);
  const std::vector<EventMarker> markers = ReadEventMarkers(path, {"M", 7, 4, 2013});
  ASSERT_EQ(markers.size(), 2U);
  EXPECT_EQ(markers[0].text, "10:00:02 M High Field Alarm Clear. (?)");
  EXPECT_EQ(markers[1].kind, EventKind::kDelta);
}

}  // namespace
}  // namespace orvik
