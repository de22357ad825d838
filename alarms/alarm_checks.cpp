#include "alarms/alarm_checks.h"

#include <cmath>

namespace orvik {

void TakeReading(AlarmChecks& checks, AlarmState& state, const SourceConfig& config, double fieldValue, int status,
                 bool displayCycle) {
  state.fieldValue = fieldValue;
  state.rotorFault = (status & 1) != 0;
  state.selfTestFault = (status & 2) != 0;
  if (displayCycle) {
    const double x = std::fabs(fieldValue);
    if (checks.CheckVeryHighField(state, config, x)) {
      state.vhfaRemaining = config.vhfaSeconds;
    } else if (checks.CheckHighField(state, config, x)) {
      state.hfaRemaining = config.hfaSeconds;
    }
    if (checks.CheckDelta(state, config, x)) state.deltaRemaining = config.daSeconds;
  }
  state.secondsWithoutData = 0;
  if (state.dataLost.exchange(false)) checks.RegainSignal(state, config);
  const int distance = checks.DetectLightning(state, config, fieldValue);
  if (distance >= 0) checks.RecordDetection(state, config, distance);
}

}  // namespace orvik
