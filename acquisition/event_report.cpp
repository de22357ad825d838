#include "acquisition/event_report.h"

namespace orvik {

EventReport SourceEventReport(MonitorEvent event, const DataSourceSettings& config, const DataSource& source,
                              int distance) {
  EventReport report;
  report.event = event;
  report.sourceIndex = source.index;
  report.sourceName = config.dataSourceName;
  report.value = source.fieldValue.load();
  if (distance >= 0) {
    report.distance = distance;
    report.unit = config.laUnit == 0 ? "miles" : "km";
  }
  return report;
}

}  // namespace orvik
