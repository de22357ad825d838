#include "metrics/event_counts.h"

namespace orvik {

void EventCounts::Report(const EventReport& report) {
  if (report.sourceIndex < 0 || report.sourceIndex >= kMaxDataSources) return;
  PerSource& source = sources_.at(static_cast<std::size_t>(report.sourceIndex));
  switch (report.event) {
    case MonitorEvent::HighFieldActive:
      ++source.alarmsRaised[0];
      break;
    case MonitorEvent::VeryHighFieldActive:
      ++source.alarmsRaised[1];
      break;
    case MonitorEvent::DeltaActive:
      ++source.alarmsRaised[2];
      break;
    case MonitorEvent::LightningActive:
      ++source.alarmsRaised[3];
      break;
    case MonitorEvent::LightningDetected:
      ++source.detections;
      break;
    case MonitorEvent::DataLost:
      ++source.dataLost;
      break;
    default:
      break;
  }
}

EventCounts::Counts EventCounts::Of(int index) const {
  const PerSource& source = sources_.at(static_cast<std::size_t>(index));
  Counts counts;
  counts.detections = source.detections.load();
  for (std::size_t kind = 0; kind < kAlarmKinds; ++kind)
    counts.alarmsRaised.at(kind) = source.alarmsRaised.at(kind).load();
  counts.dataLost = source.dataLost.load();
  return counts;
}

}  // namespace orvik
