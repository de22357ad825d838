#pragma once

#include <chrono>
#include <ctime>

namespace orvik {

// The lengths of a minute, an hour and a day, and a day's minutes.
inline constexpr int kSecondsPerMinute = 60;
inline constexpr int kSecondsPerHour = 3600;
inline constexpr int kSecondsPerDay = 86'400;
inline constexpr int kMinutesPerDay = 1440;

// A moment in local time, broken down as the records and the chart use it.
struct LocalTime {
  int year = 2000;  // four digits
  int month = 1;    // 1 to 12
  int day = 1;      // day of the month, 1 to 31
  int hour = 0;     // 0 to 23
  int minute = 0;   // 0 to 59
  int second = 0;   // 0 to 60
  int millisecond = 0;

  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

// The local time seconds before time (whole seconds; across a change of the clocks as the zone rules
// have it).
LocalTime SecondsBefore(const LocalTime& time, int seconds);

// The moment a local time names (the zone's rules decide an hour that a change of the clocks
// repeats), with the zone's offset from UTC in seconds at that moment; and back. The C library's
// time-zone state behind them is guarded by a lock of ours (a leaf lock), which the thread
// sanitizer sees, where the library's own it does not.
std::time_t MomentOf(const LocalTime& time, long* utcOffset = nullptr);
LocalTime LocalTimeOf(std::time_t moment);
// The moment time names when read as UTC.
std::time_t MomentOfUtc(const LocalTime& time);
// time as the C library's broken-down time (for strftime), whether summer time is in force left to
// the zone's rules.
std::tm BrokenDown(const LocalTime& time);
// The C library's broken-down local time of moment, with the zone's offset (for strftime's %z).
std::tm LocalBrokenDown(std::time_t moment);

// The source of "now" for everything that timestamps or waits. Tests inject their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() const = 0;
  virtual std::chrono::steady_clock::time_point Steady() const = 0;
};

// The machine's wall clock in the local time zone, and its monotonic clock.
class SystemClock final : public Clock {
 public:
  LocalTime Now() const override;
  std::chrono::steady_clock::time_point Steady() const override { return std::chrono::steady_clock::now(); }

  // The process-wide instance.
  static const SystemClock& Instance();
};

}  // namespace orvik
