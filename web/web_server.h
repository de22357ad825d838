#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/orvik_config.h"
#include "status/status_feed.h"

namespace httplib {
class Server;
}

namespace orvik {

// The live status over HTTP, for a phone on the field and for other systems:
//   GET /                 the status page (web/status_page.cpp), with /app.js
//   GET /api/v1/status    the latest status snapshot as JSON
//   GET /api/v1/events    event log entries: ?since=<ISO time> or ?from=<place>, &limit=<1-500>
//   GET /api/v1/stream    Server-Sent Events: history (the last 30 minutes' readings, first),
//                         status (when it changes), reading (each display cycle), event, entry;
//                         a heartbeat after 5 s without anything else
//   GET /metrics          the program's metrics for Prometheus (metrics/), when it has them
// docs/API.md describes the JSON.
//
// Threads: one thread listens; a pool of kPlainThreads + maxStreams threads serves the connections
// (a stream keeps its thread for as long as it runs). They read only the feed's published
// snapshots, their own queues and the event log file, so serving never delays a reader, the parser
// or the tick. A stream's queue holds at most kStreamQueue items: a stalled browser costs that, a
// send buffer of kSendBuffer bytes, and is dropped when a write has waited kWriteTimeout. At most
// maxStreams streams run at a time; one more is refused with 503.
//
// Access: with a token, every request must carry it, as "Authorization: Bearer <token>" or the
// cookie the page sets when opened once as /?token=<token>; a missing or wrong token gets 401, after
// a comparison whose time depends on neither. Without a token the server listens on loopback only.
// A request line longer than the library's 8 KB, or a header line longer, is refused (414, 400).
class WebServer {
 public:
  static constexpr std::size_t kPlainThreads = 4;
  static constexpr std::size_t kDefaultMaxStreams = 32;
  static constexpr std::size_t kStreamQueue = 256;
  static constexpr int kSendBuffer = 64 * 1024;
  static constexpr std::chrono::seconds kWriteTimeout{5};
  static constexpr std::chrono::seconds kHeartbeat{5};
  static constexpr std::size_t kDefaultPage = 100;
  static constexpr std::size_t kLongestPage = 500;
  static constexpr std::chrono::minutes kHistorySpan{30};

  struct Options {
    WebConfig config;
    std::string token;         // empty: none (loopback only)
    std::string eventLogPath;  // OrvikEvents.log, as the monitor writes it
    std::size_t maxStreams = kDefaultMaxStreams;
    // The text of /metrics, called on a server thread; none: no /metrics.
    std::function<std::string()> metrics{};
  };

  WebServer(StatusFeed& feed, Options options);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Checks the TLS files, binds the address and starts serving. Returns the problem, empty when it
  // serves.
  std::string Start();
  // Ends every stream and stops serving; waits for the server's threads.
  void Stop();
  // The port it listens on (the configured one).
  int Port() const { return options_.config.port; }
  // Its address as a browser would open it, "https://[::1]:8080/".
  std::string Url() const;

 private:
  // The readings of the last kHistorySpan of each source, sent to a stream when it begins, so a
  // page opened mid-storm draws the half hour before it. A listener of the feed; its lock is a
  // leaf lock, held to add a reading or copy the lists.
  class ReadingHistory;
  void Route();

  StatusFeed& feed_;
  const Options options_;
  std::unique_ptr<ReadingHistory> history_;
  std::unique_ptr<httplib::Server> server_;
  std::jthread listener_;
  std::atomic<bool> listenerEnded_{false};

  std::mutex streamsLock_;  // leaf lock: the running streams, held to add, remove or close them
  std::set<std::shared_ptr<FeedQueue>> streams_;
  bool stopping_ = false;
};

// What starting the configured web server gave: the server (null when it is off or refused), and
// the event log entries to write (where it listens, warnings, or why it did not start), the token
// never among them.
struct WebStart {
  std::unique_ptr<WebServer> server;
  std::vector<std::string> entries;
  bool failed = false;  // it was enabled and does not serve: entries say why
};

// Starts the server that web (orvik.toml's [web], read from configPath) asks for; metrics as in
// WebServer::Options.
WebStart StartWebServer(StatusFeed& feed, const WebConfig& web, const std::string& configPath,
                        const std::string& eventLogPath, std::function<std::string()> metrics = {});

}  // namespace orvik
