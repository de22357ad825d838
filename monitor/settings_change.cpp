#include "monitor/settings_change.h"

namespace orvik {

ConnectionSnapshot SnapshotOf(const DataSourceSettings& source) {
  return {source.dataSourceEnabled,        source.dataSourcePoint,       source.dataSourceComPort,
          source.dataSourceNetworkAddress, source.dataSourceNetworkPort, source.tessel2SerialNumber,
          source.dataSharingEnabled,       source.dataSharingPort};
}

SettingsSnapshot TakeSnapshot(const Settings& settings) {
  SettingsSnapshot snapshot;
  for (std::size_t i = 0; i < snapshot.size(); ++i) snapshot[i] = SnapshotOf(settings.sources[i]);
  return snapshot;
}

}  // namespace orvik
