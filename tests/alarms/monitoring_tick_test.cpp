#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "alarm_fixture.h"

namespace orvik {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class MonitoringTickTest : public test::AlarmFixture {
 protected:
  MonitoringTickTest() {
    DataSourceSettings& mill = settings.sources[0];
    mill.enableDa = 0;
    mill.enableLa = 0;
  }

  long DataLostReports() {
    TakeColours();
    long reports = 0;
    for (const Notification& n : others) reports += n == Notification{notification::DataLost{0}} ? 1 : 0;
    others.clear();
    return reports;
  }
};

TEST_F(MonitoringTickTest, TenMinuteHighFieldAlarmQueuesItsSoundEveryRepeatInterval) {
  settings.sources[0].hfaDuration = 10;
  settings.sources[0].hfaWavRepeatInterval = 180;
  Check(6.0);
  std::vector<int> queuedAt;
  for (int tick = 1; tick <= 720; ++tick) {
    TicksWithReadings(1, 1.0);
    if (sounds.Queued().size() > queuedAt.size()) queuedAt.push_back(tick);
  }
  EXPECT_THAT(queuedAt, ElementsAre(1, 181, 361, 541));
  EXPECT_EQ(sounds.Count("0 /opt/orvik/WAV/HighElectricField.wav"), 4);
  EXPECT_THAT(LogEntries(), ElementsAre("Mill 1 High Field Alarm Active.", "Mill 1 High Field Alarm Clear."));
}

TEST_F(MonitoringTickTest, SoundDueWhileTheToggleIsOffWaitsForIt) {
  settings.sources[0].onActivationEnable = 1;
  Alarm().soundEnabled = false;
  Check(6.0);
  monitor.RecordDetection(sources[0], 7);
  TicksWithReadings(5, 1.0);
  EXPECT_THAT(sounds.Queued(), IsEmpty());

  Alarm().soundEnabled = true;
  TicksWithReadings(1, 1.0);
  EXPECT_THAT(sounds.Queued(), ElementsAre("0 /opt/orvik/WAV/Lightning.wav", "0 /opt/orvik/WAV/LightningDetectedAt.wav",
                                           "0 /opt/orvik/WAV/7.wav", "0 /opt/orvik/WAV/Miles.wav",
                                           "0 /opt/orvik/WAV/HighElectricField.wav"));
}

TEST_F(MonitoringTickTest, SilentSourceIsReportedLostFromItsThirtiethTick) {
  Reading(1.0);
  Ticks(29);
  EXPECT_EQ(DataLostReports(), 0);
  EXPECT_FALSE(sources[0].dataLost);
  Ticks(1);
  EXPECT_EQ(DataLostReports(), 1);
  EXPECT_TRUE(sources[0].dataLost);
  Ticks(1);
  EXPECT_EQ(DataLostReports(), 1);

  // The main window restarts the source on each report; a source that stays silent is reported
  // again 29 ticks later.
  Start(0);
  Ticks(28);
  EXPECT_EQ(DataLostReports(), 0);
  Ticks(1);
  EXPECT_EQ(DataLostReports(), 1);

  // Only ticks that follow readings evaluate the alarms.
  EXPECT_EQ(display.Calls("reapply caption").size(), 1U);
}

TEST_F(MonitoringTickTest, DisabledSourceIsLeftAlone) {
  settings.sources[1].enableLa = 1;
  monitor.MarkRing(sources[1], 7);
  sources[1].alarms.hfaRemaining = 60;
  sources[1].alarms.hfaSoundDue = true;
  sources[1].alarms.soundEnabled = true;
  sources[1].secondsWithoutData = 0;
  Ticks(100);
  EXPECT_EQ(sources[1].alarms.hfaRemaining, 60);
  EXPECT_THAT(display.LitRings(1), ElementsAre(12));
  EXPECT_THAT(sounds.Queued(), IsEmpty());
  EXPECT_EQ(sources[1].secondsWithoutData, 0);
  for (const Notification& n : notifications.TakeAll()) EXPECT_NE(SourceOf(n), 1) << "kind " << n.index();
}

TEST_F(MonitoringTickTest, SharingSourceShowsItsClientCount) {
  connectedClients = 3;
  Ticks(1);
  EXPECT_THAT(display.Calls("caption"), IsEmpty());
  settings.sources[0].dataSharingEnabled = 1;
  Ticks(1);
  connectedClients = 0;
  Ticks(1);
  EXPECT_THAT(display.Calls("caption"),
              ElementsAre("caption 0 Mill 1 (3 Clients Connected)", "caption 0 Mill 1 (0 Clients Connected)"));
}

// A reader thread parses a stream of high fields and discharges while the user-interface thread
// ticks. Afterwards every alarm runs out: nothing may be left lit, shown or latched.
TEST_F(MonitoringTickTest, ReaderThreadAndTickShareTheAlarmState) {
  DataSourceSettings& mill = settings.sources[0];
  mill.enableLa = 1;
  mill.enableDa = 1;
  mill.laDuration = 0.05;  // 3 seconds
  mill.hfaDuration = 0.05;
  mill.vhfaDuration = 0.05;
  mill.daDuration = 0.05;
  mill.ringRanges = "2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24";
  std::atomic<bool> done{false};
  std::jthread reader([&] {
    for (int i = 0; i < 20000; ++i) {
      // Steps of varying height every 16 readings: discharges at many distances and field alarms.
      const double kvm = (i / 16) % 2 == 0 ? 0.0 : 0.5 + 0.25 * ((i / 32) % 40);
      const auto text = sentence::Encode(kvm / 5.0, 0);
      parser.ParseSentence(std::string_view(text.data(), text.size()), sources[0], logger);
    }
    done = true;
  });
  while (!done) monitor.Tick();
  reader.join();
  ASSERT_GT(display.Calls("ring 0 on").size(), 10U);

  TicksWithReadings(10, 0.0);
  EXPECT_THAT(display.LitRings(0), IsEmpty());
  EXPECT_THAT(display.PanelsShown(0), IsEmpty());
  EXPECT_FALSE(Alarm().lightningLatched);
  EXPECT_EQ(TakeColours().back(), StatusColour::Green);
}

}  // namespace
}  // namespace orvik
