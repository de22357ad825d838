#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "actions/action_runner.h"
#include "base/clock.h"
#include "metrics/event_counts.h"
#include "metrics/metrics_text.h"
#include "monitor/monitor.h"
#include "status/status_feed.h"

namespace orvik {

// The figures /metrics reports of a running monitor: the feed's latest status snapshot (taken at
// each tick) with the counters the source pipelines, the data loggers, the event log, the sharing servers and
// the action runner keep, and the events it counts itself as a sink of the feed. Figures reads only
// atomics and the published snapshot, so a scrape from any thread never waits for the monitor.
//
// Lifetime: after the feed, the monitor and the action runner, before them at the end; whoever
// calls Figures (the web server) ends before it.
class SiteMetrics {
 public:
  SiteMetrics(StatusFeed& feed, Monitor& monitor, const ActionRunner& actions, const Clock& clock);
  ~SiteMetrics();
  SiteMetrics(const SiteMetrics&) = delete;
  SiteMetrics& operator=(const SiteMetrics&) = delete;

  // The drop count of the MQTT publisher now running (0 without one), from the user-interface
  // thread after each tick and before the publisher is replaced. A count lower than the last one
  // is a new publisher's: it adds to what the earlier ones dropped.
  void NoteMqttDropped(std::uint64_t dropped);

  // Any thread.
  ProgramFigures Figures() const;
  std::string Text() const { return MetricsText(Figures()); }

 private:
  StatusFeed& feed_;
  Monitor& monitor_;
  const ActionRunner& actions_;
  const Clock& clock_;
  const double startTime_;
  EventCounts events_;
  std::uint64_t mqttLastSeen_ = 0;  // user-interface thread
  std::atomic<std::uint64_t> mqttDropped_{0};
};

// The moment of time in seconds since the Unix epoch, milliseconds included.
double EpochSeconds(const LocalTime& time);

}  // namespace orvik
