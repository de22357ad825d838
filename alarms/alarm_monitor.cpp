#include "alarms/alarm_monitor.h"

#include <algorithm>
#include <utility>

#include "acquisition/event_report.h"
#include "sharing/sharing_server.h"

namespace orvik {
namespace {

// Counts a timer down by one second unless it has run out. A reader thread may set the same word
// meanwhile (a check firing renews a remaining time); its value then stands and this second is not
// counted. Returns whether the timer ran out with this count.
bool CountDownOne(std::atomic<int>& timer) {
  int left = timer.load();
  return left > 0 && timer.compare_exchange_strong(left, left - 1) && left == 1;
}

// A sound repeat interval as the countdown it starts; 0 or less lets the sound repeat at once.
int RepeatSeconds(double seconds) { return std::max(WholeSeconds(seconds), 0); }

}  // namespace

AlarmMonitor::AlarmMonitor(const Settings& settings, std::array<DataSource, kMaxDataSources>& sources, EventLog& events,
                           SoundSink& sounds, NotificationQueue& notifications, AlarmDisplay& display,
                           std::function<int(int)> connectedCount)
    : settings_(settings),
      sources_(sources),
      events_(events),
      sounds_(sounds),
      notifications_(notifications),
      display_(display),
      connectedCount_(std::move(connectedCount)) {}

void AlarmMonitor::ResetAlarmStates() {
  for (DataSource& source : sources_) {
    AlarmState& alarm = source.alarms;
    for (std::atomic<int>* time :
         {&alarm.hfaRemaining, &alarm.vhfaRemaining, &alarm.deltaRemaining, &alarm.lightningRemaining,
          &alarm.hfaSoundCountdown, &alarm.vhfaSoundCountdown, &alarm.deltaSoundCountdown,
          &alarm.lightningRepeatCountdown, &alarm.distanceIntroCooldown}) {
      *time = 0;
    }
    for (std::atomic<bool>* flag :
         {&alarm.hfaSoundDue, &alarm.vhfaSoundDue, &alarm.deltaSoundDue, &alarm.activationSoundDue,
          &alarm.distanceSoundDue, &alarm.allClearSoundDue, &alarm.hfaLogged, &alarm.vhfaLogged, &alarm.deltaLogged,
          &alarm.lightningLatched, &alarm.rotorFaultLogged, &alarm.selfTestFaultLogged}) {
      *flag = false;
    }
    const std::lock_guard hold(alarm.deltaHistoryLock);
    alarm.deltaHistory.clear();
  }
}

void AlarmMonitor::Tick() {
  ++ticks_;
  for (int index = 0; index < kMaxDataSources; ++index) {
    const DataSourceSettings& config = settings_.sources[static_cast<std::size_t>(index)];
    if (config.dataSourceEnabled == 0) continue;
    DataSource& source = sources_[static_cast<std::size_t>(index)];
    AlarmState& alarm = source.alarms;

    if (source.secondsWithoutData.load() == 0) EvaluateAlarms(index);

    if (source.secondsWithoutData.fetch_add(1) + 1 >= kDataLostSeconds) {
      source.dataLost = true;
      notifications_.Post(notification::DataLost{index});
    }

    rings_[static_cast<std::size_t>(index)].ExpireOne(display_, index);

    if (CountDownOne(alarm.lightningRemaining) && alarm.lightningLatched) alarm.allClearSoundDue = true;
    for (std::atomic<int>* timer :
         {&alarm.vhfaRemaining, &alarm.hfaRemaining, &alarm.deltaRemaining, &alarm.lightningRepeatCountdown,
          &alarm.deltaSoundCountdown, &alarm.vhfaSoundCountdown, &alarm.hfaSoundCountdown,
          &alarm.distanceIntroCooldown}) {
      CountDownOne(*timer);
    }

    QueueDueSounds(index);

    if (config.dataSharingEnabled != 0) {
      display_.SetChartCaption(index, SharingCaption(config.dataSourceName, connectedCount_(index)));
    }
  }
  if (faultSoundCooldown_ > 0) --faultSoundCooldown_;
}

ThreatSummary AlarmMonitor::Threat(int index) const {
  const DataSourceSettings& config = settings_.sources[static_cast<std::size_t>(index)];
  const AlarmState& alarm = sources_[static_cast<std::size_t>(index)].alarms;
  ThreatSummary summary;
  rings_[static_cast<std::size_t>(index)].Summarise(ticks_.load(), std::max(WholeSeconds(config.laDuration * 60), 0),
                                                    summary);
  summary.lightningSecondsLeft = std::max(alarm.lightningRemaining.load(), 0);
  summary.highFieldSecondsLeft = std::max(alarm.hfaRemaining.load(), 0);
  summary.veryHighFieldSecondsLeft = std::max(alarm.vhfaRemaining.load(), 0);
  summary.deltaSecondsLeft = std::max(alarm.deltaRemaining.load(), 0);
  return summary;
}

void AlarmMonitor::QueueDueSounds(int index) {
  const DataSourceSettings& config = settings_.sources[static_cast<std::size_t>(index)];
  AlarmState& alarm = sources_[static_cast<std::size_t>(index)].alarms;
  if (!alarm.soundEnabled) return;

  // The flags a reader thread sets are taken with exchange, so a detection arriving meanwhile is
  // never cleared unheard.
  if (config.onActivationEnable != 0 && alarm.activationSoundDue.exchange(false)) {
    sounds_.Enqueue(index, config.onActivationWav);
  }
  if (config.distanceEnable != 0 && alarm.distanceSoundDue.exchange(false)) QueueDistanceAnnouncement(index);
  if (config.allClearEnable != 0 && alarm.allClearSoundDue.exchange(false)) sounds_.Enqueue(index, config.allClearWav);
  if (config.repeatEnable != 0 && alarm.lightningRemaining > 0 && alarm.lightningRepeatCountdown <= 0) {
    sounds_.Enqueue(index, config.repeatWav);
    alarm.lightningRepeatCountdown = RepeatSeconds(config.laWavRepeatInterval * 60);
  }

  const struct {
    std::atomic<bool>& due;
    std::atomic<int>& countdown;
    const std::string& file;
    double repeatInterval;
  } fieldSounds[] = {
      {alarm.vhfaSoundDue, alarm.vhfaSoundCountdown, config.vhfaWavFile, config.vhfaWavRepeatInterval},
      {alarm.hfaSoundDue, alarm.hfaSoundCountdown, config.hfaWavFile, config.hfaWavRepeatInterval},
      {alarm.deltaSoundDue, alarm.deltaSoundCountdown, config.daWavFile, config.daWavRepeatInterval},
  };
  for (const auto& sound : fieldSounds) {
    if (sound.due && sound.countdown <= 0) {
      sounds_.Enqueue(index, sound.file);
      sound.countdown = RepeatSeconds(sound.repeatInterval);
      sound.due = false;
    }
  }
}

void AlarmMonitor::PostColour(int index, StatusColour colour) {
  notifications_.Post(notification::ColourChanged{index, colour});
}

void AlarmMonitor::Log(int index, EntryKind kind, std::vector<std::string> details) {
  events_.Add(
      SourceEntry(kind, index, settings_.sources[static_cast<std::size_t>(index)].dataSourceName, std::move(details)));
}

void AlarmMonitor::Report(int index, MonitorEvent event, int distance) {
  if (eventSink_ == nullptr) return;
  const auto at = static_cast<std::size_t>(index);
  eventSink_->Report(SourceEventReport(event, settings_.sources[at], sources_[at], distance));
}

}  // namespace orvik
