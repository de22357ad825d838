#include "site/site_program.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "acquisition/usb_driver.h"
#include "actions/action_runner.h"
#include "alarms/alsa_sound_player.h"
#include "base/clock.h"
#include "base/instance_lock.h"
#include "base/startup.h"
#include "config/orvik_config.h"
#include "metrics/site_metrics.h"
#include "monitor/monitor.h"
#include "monitor/settings_change.h"
#include "mqtt/mqtt_publisher.h"
#include "settings/platform_paths.h"
#include "settings/settings.h"
#include "site/site_journal.h"
#include "status/status_feed.h"
#include "web/web_server.h"

namespace orvik {

namespace {

using Steady = std::chrono::steady_clock;

// Reads orvik.toml and gives its actions to the runner, and its [mqtt] table to mqtt. A bad file
// leaves no actions and no publishing; the returned event log entry says why (empty when the file
// is good or missing).
std::string LoadActions(ActionRunner& runner, Journal& journal, std::optional<MqttConfig>& mqtt) {
  const ConfigReading reading = ReadOrvikConfig(platform_paths::ConfigFile());
  runner.SetActions(reading.config.actions);
  mqtt = reading.config.mqtt;
  if (!reading.problem.empty()) {
    std::string entry = ConfigNotUsedEntry(reading.problem);
    journal.Add(Journal::Priority::Error, entry);
    return entry;
  }
  if (reading.found) {
    journal.Add(Journal::Priority::Info, "SYSTEM " + std::to_string(reading.config.actions.size()) + " actions from " +
                                             platform_paths::ConfigFile());
  }
  return {};
}

// Whether standard output goes to the system journal: systemd names the stream it connected in
// JOURNAL_STREAM ("device:inode"), which a program started from a session may have inherited
// with some other output.
bool OutputIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat out {};
  if (stream == nullptr || fstat(STDOUT_FILENO, &out) != 0) return false;
  return std::string(stream) == std::to_string(out.st_dev) + ":" + std::to_string(out.st_ino);
}

// Starts the web server that [web] of orvik.toml asks for; where it listens, or why it does not,
// goes to the event log and the journal (a refusal to standard error too). A change of [web] takes
// effect at the next start.
std::unique_ptr<WebServer> StartWeb(StatusFeed& feed, Monitor& monitor, Journal& journal, const SiteMetrics& metrics) {
  const ConfigReading reading = ReadOrvikConfig(platform_paths::ConfigFile());
  WebStart start = StartWebServer(feed, reading.config.web, platform_paths::ConfigFile(), monitor.Events().CurrentPath(),
                                  [&metrics] { return metrics.Text(); });
  for (std::size_t i = 0; i < start.entries.size(); ++i) {
    const bool outcome = i + 1 == start.entries.size();  // the warnings come before it
    monitor.Events().AddEntry(start.entries[i]);
    journal.Add(
        !outcome ? Journal::Priority::Warning : (start.failed ? Journal::Priority::Error : Journal::Priority::Notice),
        start.entries[i]);
  }
  if (start.failed) std::fprintf(stderr, "orvik-site: %s\n", start.entries.back().c_str());
  return std::move(start.server);
}

std::string RestartedText(const std::vector<int>& restarted, const Settings& settings) {
  if (restarted.empty()) return "no source restarted";
  std::string text = "restarted";
  for (const int i : restarted) text += " [" + settings.sources.at(static_cast<std::size_t>(i)).dataSourceName + "]";
  return text;
}

}  // namespace

int RunSiteProgram() {
  // The three signals are taken through a descriptor: block them before any thread starts, so that
  // every thread inherits the mask and only the main loop sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  Journal journal(OutputIsJournal());
  JournalPrompts prompts(journal);
  InstanceLock lock;
  const bool started = signalFd >= 0 && wakeFd >= 0 && StartUp(prompts, lock, platform_paths::LockFolder());
  if (signalFd < 0 || wakeFd < 0) journal.Add(Journal::Priority::Error, "SYSTEM cannot watch for signals");
  if (!started) {
    journal.WriteOut(stderr);
    return 1;
  }

  Settings settings(platform_paths::UserSettingsLocation());
  // Before the monitor, which reports to it until it ends.
  StatusFeed feed("orvik-site");
  const std::unique_ptr<UsbDriver> usbDriver = MakeFtdiUsbDriver();
  AlsaSoundPlayer soundPlayer;
  TextView view(journal);
  Monitor monitor({settings, SystemClock::Instance(), view, prompts, prompts, *usbDriver, soundPlayer});
  monitor.Notifications().SetWake([wakeFd] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
  });
  ActionRunner actions(monitor.Events());
  feed.Add(actions);
  // Before the sources start, so that it counts every event; before the web server, which serves it.
  SiteMetrics metrics(feed, monitor, actions, SystemClock::Instance());
  JournalEvents events(journal, &feed);
  monitor.SetTap(&feed);

  // The desktop program's start-up, without the display.
  settings.Load();
  view.SetNames(settings);
  monitor.SetEventSink(&events);
  std::optional<MqttConfig> mqtt;
  const std::string configProblem = LoadActions(actions, journal, mqtt);
  monitor.OpenEventLog();
  if (!configProblem.empty()) monitor.Events().AddEntry(configProblem);
  // After the monitor and the feed, before them at the end.
  std::unique_ptr<MqttPublisher> publisher;
  FollowMqttConfig(publisher, mqtt, feed, monitor.Events(), settings);
  for (DataSource& source : monitor.Sources()) source.alarms.soundEnabled = true;
  monitor.ListUsbInterfaces();
  monitor.StartEnabledSources();
  monitor.StartSounds();
  feed.PublishStatus(monitor, settings, SystemClock::Instance().Now());
  const auto noteMqtt = [&] { metrics.NoteMqttDropped(publisher ? publisher->Dropped() : 0); };
  std::unique_ptr<WebServer> web = StartWeb(feed, monitor, journal, metrics);
  journal.WriteOut(stdout);

  Steady::time_point nextTick = Steady::now() + std::chrono::seconds(1);
  bool running = true;
  while (running) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextTick - Steady::now()).count();
    std::array<pollfd, 2> fds{{{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(left, 0))) < 0 && errno != EINTR) break;

    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t drained = read(wakeFd, &count, sizeof count);
    }
    monitor.HandleNotifications();
    if (Steady::now() >= nextTick) {
      monitor.Tick();
      monitor.HandleNotifications();
      feed.PublishStatus(monitor, settings, SystemClock::Instance().Now());
      noteMqtt();
      // One tick a second; after a stall (a source that took its 3 s to stop) the ticks missed are
      // not made up in a burst.
      nextTick = std::max(nextTick + std::chrono::seconds(1), Steady::now());
    }

    signalfd_siginfo info{};
    while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGHUP) {
        const SettingsSnapshot before = TakeSnapshot(settings);
        monitor.ChangeSettings([](Settings& s) { s.Load(); });
        view.SetNames(settings);
        const std::vector<int> restarted = monitor.RestartChangedSources(before);
        journal.Add(Journal::Priority::Notice, "SYSTEM settings reloaded; " + RestartedText(restarted, settings));
        if (const std::string problem = LoadActions(actions, journal, mqtt); !problem.empty()) {
          monitor.Events().AddEntry(problem);
        }
        noteMqtt();  // what a publisher about to be replaced dropped
        FollowMqttConfig(publisher, mqtt, feed, monitor.Events(), settings);
      } else {
        running = false;
      }
    }
    view.Settle();
    journal.WriteOut(stdout);
  }

  // The close sequence: sounds and sources stopped, "SYSTEM Orvik Software Stopped.", settings
  // saved, the instance lock released; then the actions still due (the "stopped" one) finish.
  web.reset();
  monitor.Shutdown();
  publisher.reset();  // "offline", once the stop has been published
  if (!settings.Save()) journal.Add(Journal::Priority::Error, "SYSTEM the settings could not be saved");
  lock.Release();
  monitor.SetEventSink(nullptr);
  feed.Remove(actions);
  actions.Finish(ActionRunner::kFinishWait);
  journal.WriteOut(stdout);
  close(wakeFd);
  close(signalFd);
  return 0;
}

}  // namespace orvik
