#pragma once

namespace orvik {

// orvik-site, the monitor without a desktop: the same sources, alarms, sounds, event log, data
// files, sharing and alarm actions as Orvik, its display written to standard output as journal
// lines. Runs in the foreground until SIGTERM or SIGINT, then closes as Orvik does; SIGHUP reloads
// the settings store and orvik.toml and restarts exactly the sources whose connection or sharing
// changed. Returns the process's exit status.
int RunSiteProgram();

}  // namespace orvik
