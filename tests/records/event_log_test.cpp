#include "records/event_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

using test::ManualClock;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class EventLogTest : public ::testing::Test {
 protected:
  EventLogTest() { log.SetPath(path); }

  TempDir dir;
  const std::string path = dir.File("OrvikEvents.log");
  const std::string dataDir = dir.File("data");
  ManualClock clock{LocalTime{2013, 7, 4, 9, 5, 3, 0}};
  EventLog log{clock, dataDir};
};

TEST_F(EventLogTest, FirstEntryCreatesTheFileAndLaterOnesAppend) {
  log.AddEntry("SYSTEM Orvik Software Started.");
  clock.Set(LocalTime{2014, 12, 31, 23, 59, 58, 0});
  log.AddEntry("Mill 1 Rotor Fault.");
  EXPECT_EQ(ReadFile(path),
            "07/04/2013 09:05:03 SYSTEM Orvik Software Started.\r\n"
            "12/31/2014 23:59:58 Mill 1 Rotor Fault.\r\n");
}

TEST_F(EventLogTest, ExistingLinesAreKept) {
  WriteFile(path, "01/01/2013 00:00:00 old\r\n");
  log.AddEntry("new");
  EXPECT_EQ(ReadFile(path), "01/01/2013 00:00:00 old\r\n07/04/2013 09:05:03 new\r\n");
}

TEST_F(EventLogTest, TextIsWrittenAsItStands) {
  log.AddEntry("[100% %s %d %n] Bad data sentence - failed checksum ($+01.23,0*C8)");
  log.AddEntry("two\nlines");
  EXPECT_EQ(ReadFile(path),
            "07/04/2013 09:05:03 [100% %s %d %n] Bad data sentence - failed checksum ($+01.23,0*C8)\r\n"
            "07/04/2013 09:05:03 two\r\nlines\r\n");
}

TEST_F(EventLogTest, DataDirIsCreatedBeforeEveryEntry) {
  log.AddEntry("one");
  EXPECT_TRUE(std::filesystem::is_directory(dataDir));
  std::filesystem::remove(dataDir);
  log.AddEntry("two");
  EXPECT_TRUE(std::filesystem::is_directory(dataDir));
}

TEST_F(EventLogTest, EntryIsDroppedWhenTheFileCannotBeOpened) {
  log.SetPath(dir.File("missing/OrvikEvents.log"));
  log.AddEntry("lost");
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
  // The folder of the log is not created: only "DataDir" is.
  std::filesystem::create_directory(dir.File("missing"));
  log.AddEntry("kept");
  EXPECT_EQ(ReadFile(dir.File("missing/OrvikEvents.log")), "07/04/2013 09:05:03 kept\r\n");
  log.SetPath("/dev/full");  // opened, but no write succeeds
  log.AddEntry("full");
  EXPECT_EQ(log.EntriesWritten(), 1U);
  EXPECT_EQ(log.EntriesNotWritten(), 2U);
}

TEST_F(EventLogTest, EntriesFromSeveralThreadsNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kEntries = 200;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this, t] {
        for (int i = 0; i < kEntries; ++i) {
          log.AddEntry("thread " + std::to_string(t) + " entry " + std::to_string(i) + " " + std::string(100, 'x'));
        }
      });
    }
  }
  std::istringstream lines(ReadFile(path));
  const std::string head = "07/04/2013 09:05:03 thread ";
  const std::string tail = " " + std::string(100, 'x') + "\r";
  std::set<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(line.starts_with(head) && line.ends_with(tail)) << line;
    const std::string middle = line.substr(head.size(), line.size() - head.size() - tail.size());
    std::istringstream fields(middle);
    int thread = -1;
    std::string word;
    int entry = -1;
    fields >> thread >> word >> entry;
    ASSERT_TRUE(fields.eof() && word == "entry" && thread >= 0 && thread < kThreads && entry >= 0) << line;
    seen.insert(middle);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEntries));
}

TEST_F(EventLogTest, ViewerReadsAHeldFileWhileEntriesAreAdded) {
  log.AddEntry("first");
  log.AddEntry("second");
  ASSERT_TRUE(log.HoldOpen());
  ASSERT_TRUE(log.HoldOpen());  // already held: stays open
  const long lineLength = static_cast<long>(std::string("07/04/2013 09:05:03 first\r\n").size());

  std::string line;
  {
    auto reading = log.LockForReading();
    EXPECT_EQ(reading.Length(), 2 * lineLength + 1);
    EXPECT_EQ(reading.Seek(0, EventLog::SeekFrom::Start), 0);
    ASSERT_TRUE(reading.ReadLine(line));
    EXPECT_EQ(line, "07/04/2013 09:05:03 first");
    EXPECT_EQ(reading.Seek(0, EventLog::SeekFrom::Current), lineLength);
  }
  // An entry written while the viewer holds the file lands at the end and leaves its position.
  std::jthread([this] { log.AddEntry("third"); }).join();
  {
    auto reading = log.LockForReading();
    EXPECT_EQ(reading.Seek(0, EventLog::SeekFrom::Current), lineLength);
    EXPECT_EQ(reading.ReadByte(), '0');
    ASSERT_TRUE(reading.ReadLine(line));
    EXPECT_EQ(line, "7/04/2013 09:05:03 second");
    ASSERT_TRUE(reading.ReadLine(line));
    EXPECT_EQ(line, "07/04/2013 09:05:03 third");
    EXPECT_FALSE(reading.ReadLine(line));
    EXPECT_EQ(reading.ReadByte(), -1);
    EXPECT_EQ(reading.Seek(-static_cast<long>(std::string("third\r\n").size()), EventLog::SeekFrom::End),
              reading.Length() - 7);
    ASSERT_TRUE(reading.ReadLine(line));
    EXPECT_EQ(line, "third");

    EXPECT_TRUE(reading.ClearFile());
    EXPECT_EQ(reading.Length(), 0);
  }
  log.AddEntry("after clearing");
  {
    auto reading = log.LockForReading();
    EXPECT_EQ(reading.Seek(0, EventLog::SeekFrom::Start), 0);
    ASSERT_TRUE(reading.ReadLine(line));
    EXPECT_EQ(line, "07/04/2013 09:05:03 after clearing");
  }
  log.ReleaseHold();
  log.AddEntry("released");
  EXPECT_EQ(ReadFile(path), "07/04/2013 09:05:03 after clearing\r\n07/04/2013 09:05:03 released\r\n");
}

TEST_F(EventLogTest, LastLineWithoutLineFeedIsReadWhole) {
  WriteFile(path, "a\r\n\r\nb\rc\nlast\r");
  ASSERT_TRUE(log.HoldOpen());
  auto reading = log.LockForReading();
  std::vector<std::string> lines;
  for (std::string line; reading.ReadLine(line);) lines.push_back(line);
  EXPECT_THAT(lines, ::testing::ElementsAre("a", "", "b\rc", "last\r"));
}

TEST_F(EventLogTest, FailedHoldLeavesEntriesWrittenAsUsual) {
  log.SetPath(dir.File("missing/OrvikEvents.log"));
  EXPECT_FALSE(log.HoldOpen());
  {
    auto reading = log.LockForReading();
    EXPECT_EQ(reading.Length(), -1);
    std::string line;
    EXPECT_FALSE(reading.ReadLine(line));
  }
  std::filesystem::create_directory(dir.File("missing"));
  log.AddEntry("written");
  EXPECT_EQ(ReadFile(dir.File("missing/OrvikEvents.log")), "07/04/2013 09:05:03 written\r\n");
  log.ReleaseHold();
}

}  // namespace
}  // namespace orvik
