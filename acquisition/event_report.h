#pragma once

#include "acquisition/data_source.h"
#include "base/monitor_events.h"
#include "settings/settings.h"

namespace orvik {

// The report of an event of one source: its index and name, its latest reading, and the distance
// (with the unit "LA Unit" gives it) when distance is 0 or more.
EventReport SourceEventReport(MonitorEvent event, const DataSourceSettings& config, const DataSource& source,
                              int distance = -1);

}  // namespace orvik
