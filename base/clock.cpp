#include "base/clock.h"

#include <ctime>
#include <mutex>

namespace orvik {

namespace {

std::tm AsTm(const LocalTime& time) {
  std::tm tm{};
  tm.tm_year = time.year - 1900;
  tm.tm_mon = time.month - 1;
  tm.tm_mday = time.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  tm.tm_isdst = -1;
  return tm;
}

std::mutex& TimeZoneLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::time_t MomentOf(const LocalTime& time, long* utcOffset) {
  std::tm tm = AsTm(time);
  const std::lock_guard hold(TimeZoneLock());
  const std::time_t moment = std::mktime(&tm);
  if (utcOffset != nullptr) *utcOffset = tm.tm_gmtoff;
  return moment;
}

LocalTime LocalTimeOf(std::time_t moment) {
  std::tm local{};
  {
    const std::lock_guard hold(TimeZoneLock());
    localtime_r(&moment, &local);
  }
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 0};
}

LocalTime SecondsBefore(const LocalTime& time, int seconds) { return LocalTimeOf(MomentOf(time) - seconds); }

LocalTime SystemClock::Now() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  return LocalTime{parts.tm_year + 1900,
                   parts.tm_mon + 1,
                   parts.tm_mday,
                   parts.tm_hour,
                   parts.tm_min,
                   parts.tm_sec,
                   static_cast<int>(ts.tv_nsec / 1000000)};
}

const SystemClock& SystemClock::Instance() {
  static const SystemClock clock;
  return clock;
}

}  // namespace orvik
