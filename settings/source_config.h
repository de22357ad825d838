#pragma once

#include <cmath>
#include <limits>
#include <string>

#include "base/per_source.h"
#include "settings/settings.h"

namespace orvik {

// A duration as whole seconds, truncated towards zero ("HFA Duration" * 60 and the like). A value
// beyond the range of int, which only a hand-edited setting can give, is limited to it, and a value
// that is not a number gives 0.
inline int WholeSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  constexpr double kMax = std::numeric_limits<int>::max();
  constexpr double kMin = std::numeric_limits<int>::min();
  if (seconds >= kMax) return std::numeric_limits<int>::max();
  if (seconds <= kMin) return std::numeric_limits<int>::min();
  return static_cast<int>(seconds);
}

// What a source's reader thread needs of its settings, in the types it uses them in: made once
// from DataSourceSettings when the settings change and never changed afterwards, so a reader holds
// a shared_ptr to one for a sentence while a reload makes the next (see SourcePipeline).
struct SourceConfig {
  SourceIndex index = SourceIndex::Of(0);
  std::string name;  // "Data Source Name"

  bool dataLogging = false;     // "Enable Data Logging"
  bool highResolution = false;  // "High Resolution Logging"

  bool highField = false;      // "Enable HFA"
  double hfaSetpoint = 0;      // kV/m
  int hfaDelay = 0;            // checks
  int hfaSeconds = 0;          // "HFA Duration" in whole seconds
  bool veryHighField = false;  // "Enable VHFA"
  double vhfaSetpoint = 0;     // kV/m
  int vhfaDelay = 0;           // checks
  int vhfaSeconds = 0;         // "VHFA Duration" in whole seconds
  bool delta = false;          // "Enable DA"
  double daSetpoint = 0;       // kV/m
  int daInterval = 0;          // "DA Interval"
  int daDelay = 0;             // checks
  int daSeconds = 0;           // "DA Duration" in whole seconds
  bool lightning = false;      // "Enable LA"
  int laUnit = 0;              // "LA Unit": 0 miles, otherwise kilometres
  int laSeconds = 0;           // "LA Duration" in whole seconds
  int laRepeatSeconds = 0;     // "LA WAV Repeat Interval" in whole seconds
  std::string ringRanges;      // "Ring Ranges"

  // The unit a distance is reported in: "miles" or "km".
  const char* UnitName() const { return laUnit == 0 ? "miles" : "km"; }

  static SourceConfig From(SourceIndex index, const DataSourceSettings& settings);
};

}  // namespace orvik
