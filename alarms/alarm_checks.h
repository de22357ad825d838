#pragma once

#include "alarms/alarm_state.h"
#include "settings/source_config.h"

namespace orvik {

// The alarm work done for each accepted reading of a source, on its reader thread, with the
// source's alarm state and the configuration the reader holds for this reading. AlarmMonitor
// implements it; tests record the calls.
class AlarmChecks {
 public:
  virtual ~AlarmChecks() = default;

  // The field alarm checks, given x = |fieldValue| in kV/m, once per display cycle. Each returns
  // whether its alarm fires; TakeReading then sets the alarm's remaining time from its duration.
  virtual bool CheckVeryHighField(AlarmState& state, const SourceConfig& config, double x) = 0;
  virtual bool CheckHighField(AlarmState& state, const SourceConfig& config, double x) = 0;
  virtual bool CheckDelta(AlarmState& state, const SourceConfig& config, double x) = 0;

  // Lightning detection on every accepted reading, given the signed field value in kV/m: the
  // estimated distance, or -1 when this reading is no detection.
  virtual int DetectLightning(AlarmState& state, const SourceConfig& config, double fieldValue) = 0;
  // Called with the distance when DetectLightning returned 0 or more.
  virtual void RecordDetection(AlarmState& state, const SourceConfig& config, int distance) = 0;

  // The first reading after the source was declared lost: writes "<name> Signal Regained." and
  // reports it.
  virtual void RegainSignal(AlarmState& state, const SourceConfig& config) = 0;
};

// One accepted reading through a source's alarms, in this order: the reading becomes the state's
// latest; on a display cycle the field checks run on its magnitude (the very high field check; the
// high field check only when that one did not fire; the delta check in any case), each firing one
// setting its alarm's remaining time; the silence count goes to 0 and a lost source regains its
// signal; then lightning detection runs, and a detection is recorded. The monitor's source pipeline
// and the replay both run readings through this.
void TakeReading(AlarmChecks& checks, AlarmState& state, const SourceConfig& config, double fieldValue, int status,
                 bool displayCycle);

}  // namespace orvik
