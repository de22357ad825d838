#include "settings/source_config.h"

namespace orvik {

SourceConfig SourceConfig::From(SourceIndex index, const DataSourceSettings& s) {
  SourceConfig c;
  c.index = index;
  c.name = s.dataSourceName;
  c.dataLogging = s.enableDataLogging != 0;
  c.highResolution = s.highResolutionLogging != 0;
  c.highField = s.enableHfa != 0;
  c.hfaSetpoint = s.hfaSetpoint;
  c.hfaDelay = s.hfaDelay;
  c.hfaSeconds = WholeSeconds(s.hfaDuration * 60);
  c.veryHighField = s.enableVhfa != 0;
  c.vhfaSetpoint = s.vhfaSetpoint;
  c.vhfaDelay = s.vhfaDelay;
  c.vhfaSeconds = WholeSeconds(s.vhfaDuration * 60);
  c.delta = s.enableDa != 0;
  c.daSetpoint = s.daSetpoint;
  c.daInterval = s.daInterval;
  c.daDelay = s.daDelay;
  c.daSeconds = WholeSeconds(s.daDuration * 60);
  c.lightning = s.enableLa != 0;
  c.laUnit = s.laUnit;
  c.laSeconds = WholeSeconds(s.laDuration * 60);
  c.laRepeatSeconds = WholeSeconds(s.laWavRepeatInterval * 60);
  c.ringRanges = s.ringRanges;
  return c;
}

}  // namespace orvik
