#pragma once

namespace orvik {

struct DataSource;

// The alarm work the sentence parser calls for each accepted sentence, on the source's reader
// thread and inside parserLock. The field alarms and the lightning alarm implement it.
class AlarmChecks {
 public:
  virtual ~AlarmChecks() = default;

  // The field alarm checks, given x = |fieldValue| in kV/m, once per display cycle (one sentence in
  // ten), in this order: the very high field check; the high field check only when the very high
  // one did not fire; then the delta check in any case. Each returns whether its alarm fires; the
  // parser then sets the alarm's remaining time from its duration.
  virtual bool CheckVeryHighField(DataSource& source, double x) = 0;
  virtual bool CheckHighField(DataSource& source, double x) = 0;
  virtual bool CheckDelta(DataSource& source, double x) = 0;

  // Lightning detection on every accepted sentence, given the signed field value in kV/m: the
  // estimated distance, or -1 when this reading is no detection.
  virtual int DetectLightning(DataSource& source, double fieldValue) = 0;
  // Called with the distance when DetectLightning returned 0 or more.
  virtual void RecordDetection(DataSource& source, int distance) = 0;
};

}  // namespace orvik
