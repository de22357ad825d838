#include "monitor/settings_change.h"

namespace orvik {

ConnectionSnapshot SnapshotOf(const DataSourceSettings& source) {
  return {source.dataSourceEnabled,        source.dataSourcePoint,       source.dataSourceComPort,
          source.dataSourceNetworkAddress, source.dataSourceNetworkPort, source.tessel2SerialNumber,
          source.dataSharingEnabled,       source.dataSharingPort};
}

bool SameMill(const ConnectionSnapshot& before, const ConnectionSnapshot& after) {
  return before.dataSourceEnabled != 0 && after.dataSourceEnabled != 0 &&
         before.dataSourcePoint == after.dataSourcePoint && before.dataSourceComPort == after.dataSourceComPort &&
         before.dataSourceNetworkAddress == after.dataSourceNetworkAddress &&
         before.dataSourceNetworkPort == after.dataSourceNetworkPort &&
         before.tessel2SerialNumber == after.tessel2SerialNumber;
}

SettingsSnapshot TakeSnapshot(const Settings& settings) {
  SettingsSnapshot snapshot;
  for (std::size_t i = 0; i < snapshot.size(); ++i) snapshot[i] = SnapshotOf(settings.sources[i]);
  return snapshot;
}

}  // namespace orvik
