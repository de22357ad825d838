// The lightning alarm of AlarmMonitor: detection and its record on the reader thread, the rings,
// raising and clearing the alarm, and the spoken distance.
#include <string>

#include "alarms/alarm_monitor.h"

namespace orvik {

int AlarmMonitor::DetectLightning(DataSource& source, double fieldValue) {
  const DataSourceSettings& config = settings_.sources[static_cast<std::size_t>(source.index.load())];
  if (config.enableLa == 0) return -1;
  return DetectLightningStep(source.alarms.lightningHistory, source.alarms.lightningHoldoff, fieldValue, config.laUnit);
}

void AlarmMonitor::RecordDetection(DataSource& source, int distance) {
  const int index = source.index;
  const DataSourceSettings& config = settings_.sources[static_cast<std::size_t>(index)];
  if (distance >= OutermostRing(config.ringRanges)) return;
  AlarmState& alarm = source.alarms;

  alarm.lightningDistance = distance;
  Log(index, EntryKind::LightningDetected, {std::to_string(distance), config.laUnit == 0 ? "miles" : "km"});
  Report(index, MonitorEvent::LightningDetected, distance);
  MarkRing(source, distance);
  rings_[static_cast<std::size_t>(index)].NoteDetection(distance, ticks_.load());
  alarm.lightningRemaining = WholeSeconds(config.laDuration * 60);
  alarm.lightningRepeatCountdown = WholeSeconds(config.laWavRepeatInterval * 60);
  if (!alarm.lightningLatched.exchange(true)) {
    Log(index, EntryKind::LightningActive);
    Report(index, MonitorEvent::LightningActive, distance);
    alarm.activationSoundDue = true;
  }
  alarm.distanceSoundDue = true;
}

void AlarmMonitor::MarkRing(DataSource& source, int distance) {
  const int index = source.index;
  const DataSourceSettings& config = settings_.sources[static_cast<std::size_t>(index)];
  const int ring = RingFor(config.ringRanges, distance);
  rings_[static_cast<std::size_t>(index)].Light(ring, WholeSeconds(config.laDuration * 60), display_, index);
}

void AlarmMonitor::RaiseLightning(int index) {
  PostColour(index, StatusColour::Magenta);
  display_.ShowPanel(index, AlarmPanel::Lightning, true);
}

void AlarmMonitor::ClearLightning(int index) {
  sources_[static_cast<std::size_t>(index)].alarms.lightningRemaining = 0;
  EndLightning(index);
}

void AlarmMonitor::EndLightning(int index, std::string_view why) {
  AlarmState& alarm = sources_[static_cast<std::size_t>(index)].alarms;
  display_.ShowPanel(index, AlarmPanel::Lightning, false);
  // A detection that has just renewed the alarm keeps it latched.
  if (alarm.lightningRemaining <= 0 && alarm.lightningLatched.exchange(false)) {
    Log(index, EntryKind::LightningClear, {std::string(why)});
    Report(index, MonitorEvent::LightningClear);
  }
}

void AlarmMonitor::QueueDistanceAnnouncement(int index) {
  const DataSourceSettings& config = settings_.sources[static_cast<std::size_t>(index)];
  AlarmState& alarm = sources_[static_cast<std::size_t>(index)].alarms;
  // The latest distance: several detections within one second are announced once.
  const int distance = alarm.lightningDistance;
  // A restart of the source forgets the distance; there is nothing to announce then.
  if (distance < 0) return;
  const std::string& folder = config.distanceWavs;
  if (alarm.distanceIntroCooldown <= 0) sounds_.Enqueue(index, folder + "LightningDetectedAt.wav");
  sounds_.Enqueue(index, folder + std::to_string(distance) + ".wav");
  sounds_.Enqueue(index, folder + (config.laUnit == 0 ? "Miles.wav" : "Kilometres.wav"));
  alarm.distanceIntroCooldown = kDistanceIntroCooldown;
}

}  // namespace orvik
