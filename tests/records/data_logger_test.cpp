#include "records/data_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "records/data_file.h"
#include "records/event_log.h"
#include "support/manual_clock.h"
#include "support/recording_notices.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

using test::ManualClock;
using test::ReadFile;
using test::RecordingNotices;
using test::TempDir;
using test::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(DataFile, NamesAndLines) {
  EXPECT_EQ(DataFilePrefix("/data/", "Data Source 1"), "/data/Data Source 1-");
  // The prefix is used as it stands: a path without its separator runs into the name.
  EXPECT_EQ(DataFilePrefix("/data", "Mill"), "/dataMill-");
  EXPECT_EQ(DataFileName("/data/Data Source 1-", kDataFileSuffix, LocalTime{2013, 7, 4, 14, 3, 7, 0}),
            "/data/Data Source 1-07042013.orvik");
  EXPECT_EQ(DataFileName("p-", ".x", LocalTime{2024, 12, 25, 0, 0, 0, 0}), "p-12252024.x");

  EXPECT_EQ(DataLine(LocalTime{2013, 7, 4, 14, 3, 7, 0}, "+6.15", 0).View(), "14:03:07,+6.15,0\r\n");
  EXPECT_EQ(DataLine(LocalTime{2013, 7, 4, 0, 0, 0, 0}, "-99.99", 2).View(), "00:00:00,-99.99,2\r\n");
  EXPECT_EQ(DataLine(LocalTime{2013, 7, 4, 9, 5, 3, 0}, "+0.50", 1).View(), "09:05:03,+0.50,1\r\n");
}

class DataLoggerTest : public ::testing::Test {
 protected:
  DataLoggerTest() { events.SetPath(dir.File("OrvikEvents.log")); }

  std::string File(const char* date) const { return dir.File(std::string("Mill 1-") + date + ".orvik"); }
  bool Start() { return logger.Start(prefix, ".orvik"); }
  void Write(const LocalTime& time, const char* valueText = "+6.15") {
    logger.WriteLine(time, DataLine(time, valueText, 0).View());
  }

  TempDir dir;
  const std::string prefix = dir.Path().string() + "/Mill 1-";
  ManualClock clock{LocalTime{2013, 7, 4, 14, 3, 7, 0}};
  EventLog events{clock, ""};
  RecordingNotices notices;
  DataLogger logger{clock, events, notices};
};

TEST_F(DataLoggerTest, StartOpensTheDayFileAndLinesAreAppendedToWhatItHolds) {
  WriteFile(File("07042013"), "08:00:00,+1.00,0\r\n");
  ASSERT_TRUE(Start());
  EXPECT_TRUE(logger.IsOpen());
  Write(LocalTime{2013, 7, 4, 14, 3, 7, 0});
  Write(LocalTime{2013, 7, 4, 14, 3, 8, 0}, "-62.50");
  logger.Close();
  EXPECT_FALSE(logger.IsOpen());
  const std::string expected = "08:00:00,+1.00,0\r\n14:03:07,+6.15,0\r\n14:03:08,-62.50,0\r\n";
  EXPECT_EQ(ReadFile(File("07042013")), expected);
  // Closed, the logger writes nothing.
  Write(LocalTime{2013, 7, 4, 14, 3, 9, 0});
  EXPECT_EQ(ReadFile(File("07042013")), expected);
  EXPECT_THAT(notices.Notices(), IsEmpty());
}

TEST_F(DataLoggerTest, NewDayBeginsANewFileAtItsFirstLine) {
  clock.Set(LocalTime{2013, 7, 4, 23, 59, 50, 0});
  ASSERT_TRUE(Start());
  Write(LocalTime{2013, 7, 4, 23, 59, 59, 0});
  EXPECT_FALSE(std::filesystem::exists(File("07052013")));
  Write(LocalTime{2013, 7, 5, 0, 0, 0, 0});
  EXPECT_TRUE(std::filesystem::exists(File("07052013")));
  logger.Close();
  EXPECT_EQ(ReadFile(File("07042013")), "23:59:59,+6.15,0\r\n");
  EXPECT_EQ(ReadFile(File("07052013")), "00:00:00,+6.15,0\r\n");
}

TEST_F(DataLoggerTest, SameDayOfAnotherMonthBeginsANewFile) {
  clock.Set(LocalTime{2013, 3, 5, 12, 0, 0, 0});
  ASSERT_TRUE(Start());
  Write(LocalTime{2013, 3, 5, 12, 0, 0, 0});
  Write(LocalTime{2013, 4, 5, 12, 0, 0, 0});
  Write(LocalTime{2014, 4, 5, 12, 0, 0, 0});
  logger.Close();
  EXPECT_EQ(ReadFile(File("03052013")), "12:00:00,+6.15,0\r\n");
  EXPECT_EQ(ReadFile(File("04052013")), "12:00:00,+6.15,0\r\n");
  EXPECT_EQ(ReadFile(File("04052014")), "12:00:00,+6.15,0\r\n");
}

TEST_F(DataLoggerTest, EveryTenthLineIsFlushedWithTheCountCarriedAcrossFiles) {
  ASSERT_TRUE(Start());
  const auto lines = [](const std::string& path) {
    const std::string text = ReadFile(path);
    return std::count(text.begin(), text.end(), '\n');
  };
  for (int i = 1; i <= 9; ++i) Write(LocalTime{2013, 7, 4, 14, 3, i, 0});
  EXPECT_EQ(lines(File("07042013")), 0);
  Write(LocalTime{2013, 7, 4, 14, 3, 10, 0});
  EXPECT_EQ(lines(File("07042013")), 10);
  Write(LocalTime{2013, 7, 4, 14, 3, 11, 0});
  EXPECT_EQ(lines(File("07042013")), 10);

  // Nine more lines: four today, five tomorrow; the twentieth is flushed in the new file.
  for (int i = 12; i <= 15; ++i) Write(LocalTime{2013, 7, 4, 14, 3, i, 0});
  for (int i = 1; i <= 4; ++i) Write(LocalTime{2013, 7, 5, 0, 0, i, 0});
  EXPECT_EQ(lines(File("07042013")), 15);
  EXPECT_EQ(lines(File("07052013")), 0);
  Write(LocalTime{2013, 7, 5, 0, 0, 5, 0});
  EXPECT_EQ(lines(File("07052013")), 5);
}

TEST_F(DataLoggerTest, FailedStartIsShownAndLeavesTheLoggerClosed) {
  EXPECT_FALSE(logger.Start(dir.File("missing/Mill 1-"), ".orvik"));
  EXPECT_FALSE(logger.IsOpen());
  EXPECT_THAT(notices.Notices(),
              ElementsAre(HasSubstr("Logging Error: " + dir.File("missing/Mill 1-07042013.orvik") + ": ")));
  std::filesystem::create_directory(dir.File("missing"));
  clock.Advance(std::chrono::minutes(5));
  Write(LocalTime{2013, 7, 4, 14, 9, 0, 0});
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing/Mill 1-07042013.orvik")));
  EXPECT_EQ(ReadFile(dir.File("OrvikEvents.log")), "");
}

TEST_F(DataLoggerTest, FailedOpenAtAChangeOfDayIsReportedAndRetriedOnceAMinute) {
  ASSERT_TRUE(Start());
  Write(LocalTime{2013, 7, 4, 23, 59, 59, 0});
  // Something in the way of the new day's file.
  std::filesystem::create_directory(File("07052013"));

  Write(LocalTime{2013, 7, 5, 0, 0, 0, 0});
  EXPECT_TRUE(logger.IsOpen());
  ASSERT_EQ(notices.Notices().size(), 1U);
  EXPECT_THAT(notices.Notices()[0], HasSubstr("Logging Error: " + File("07052013") + ": "));
  EXPECT_THAT(ReadFile(dir.File("OrvikEvents.log")),
              HasSubstr("07/04/2013 14:03:07 Logging Error - " + File("07052013") + ": "));

  std::filesystem::remove(File("07052013"));
  clock.Advance(std::chrono::seconds(59));
  Write(LocalTime{2013, 7, 5, 0, 0, 59, 0});
  EXPECT_FALSE(std::filesystem::exists(File("07052013")));  // not tried again yet
  clock.Advance(std::chrono::seconds(1));
  Write(LocalTime{2013, 7, 5, 0, 1, 0, 0});
  logger.Close();
  EXPECT_EQ(ReadFile(File("07052013")), "00:01:00,+6.15,0\r\n");
  EXPECT_EQ(notices.Notices().size(), 1U);
  EXPECT_EQ(ReadFile(File("07042013")), "23:59:59,+6.15,0\r\n");
}

TEST_F(DataLoggerTest, RetriesThatFailStaySilent) {
  ASSERT_TRUE(Start());
  std::filesystem::create_directory(File("07052013"));
  for (int minute = 0; minute < 5; ++minute) {
    Write(LocalTime{2013, 7, 5, 0, minute, 0, 0});
    clock.Advance(std::chrono::minutes(1));
  }
  EXPECT_EQ(notices.Notices().size(), 1U);
  const std::string log = ReadFile(dir.File("OrvikEvents.log"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_TRUE(logger.IsOpen());
}

TEST_F(DataLoggerTest, AFileIsWrittenByOneLoggerAtATime) {
  ASSERT_TRUE(Start());
  DataLogger other{clock, events, notices};
  EXPECT_FALSE(other.Start(prefix, ".orvik"));
  EXPECT_THAT(notices.Notices(), ElementsAre(HasSubstr("another program")));
  logger.Close();
  EXPECT_TRUE(other.Start(prefix, ".orvik"));
}

TEST_F(DataLoggerTest, LinesStayWholeWhileTheSourceIsStoppedAndStarted) {
  ASSERT_TRUE(Start());
  std::atomic<bool> restarting{true};
  std::jthread reader([&] {
    // A line that meets a stop between IsOpen and WriteLine is dropped; the rest arrive whole.
    int i = 0;
    for (; restarting; ++i) {
      if (logger.IsOpen()) Write(LocalTime{2013, 7, 4, 14, i / 60 % 60, i % 60, 0});
    }
    for (const int end = i + 100; i < end; ++i) Write(LocalTime{2013, 7, 4, 14, i / 60 % 60, i % 60, 0});
  });
  for (int i = 0; i < 100; ++i) {
    logger.Close();
    Start();
    std::this_thread::yield();
  }
  restarting = false;
  reader.join();
  logger.Close();
  std::istringstream lines(ReadFile(File("07042013")));
  // Every line reads 14:mm:ss,+6.15,0 and CR.
  const auto whole = [](const std::string& line) {
    const auto digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
    return line.size() == 17 && line.starts_with("14:") && digit(3) && digit(4) && line[5] == ':' && digit(6) &&
           digit(7) && line.substr(8) == ",+6.15,0\r";
  };
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) ASSERT_TRUE(whole(line)) << line;
  EXPECT_GE(count, 100);
  EXPECT_THAT(notices.Notices(), IsEmpty());
}

}  // namespace
}  // namespace orvik
