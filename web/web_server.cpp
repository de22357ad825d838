#include "web/web_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>

#include "metrics/metrics_text.h"
#include "records/event_log.h"
#include "status/status_json.h"
#include "web/access_token.h"
#include "web/event_log_query.h"
#include "web/status_page.h"

namespace orvik {

namespace {

using nlohmann::json;

constexpr const char* kJsonType = "application/json";
constexpr const char* kCookie = "orvik_token";
constexpr std::chrono::seconds kKeepAlive{2};
constexpr std::chrono::milliseconds kStreamWait{1000};

std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string Sse(std::string_view event, const json& data) {
  std::string message = "event: ";
  message += event;
  message += "\ndata: ";
  message += Dump(data);
  message += "\n\n";
  return message;
}

void Error(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_content(Dump({{"error", message}}), kJsonType);
}

// The token a request carries: "Authorization: Bearer ..." or the page's cookie; empty if none.
std::string GivenToken(const httplib::Request& req) {
  const std::string authorization = req.get_header_value("Authorization");
  if (authorization.starts_with("Bearer ")) return authorization.substr(7);
  const std::string cookies = req.get_header_value("Cookie");
  const std::string name = std::string(kCookie) + "=";
  for (std::size_t at = 0; at < cookies.size();) {
    while (at < cookies.size() && cookies[at] == ' ') ++at;
    const std::size_t end = std::min(cookies.find(';', at), cookies.size());
    if (cookies.compare(at, name.size(), name) == 0) return cookies.substr(at + name.size(), end - at - name.size());
    at = end + 1;
  }
  return {};
}

std::string ErrorText(int error) {
  std::array<char, 256> buffer{};
  return strerror_r(error, buffer.data(), buffer.size());  // the GNU form: the text, in buffer or not
}

bool Readable(const std::string& path) { return std::ifstream(path, std::ios::binary).is_open(); }

// A stream's own state, on its serving thread only.
struct StreamState {
  bool started = false;
  std::shared_ptr<const StatusSnapshot> lastStatus;
  std::chrono::steady_clock::time_point lastWrite = std::chrono::steady_clock::now();
};

}  // namespace

class WebServer::ReadingHistory final : public FeedListener {
 public:
  void OnReading(const DisplayReading& reading) override {
    if (reading.sourceIndex < 0 || reading.sourceIndex >= kMaxDataSources) return;
    const std::time_t moment = MomentOf(reading.time);
    const std::lock_guard hold(lock_);
    auto& points = points_.at(static_cast<std::size_t>(reading.sourceIndex));
    points.emplace_back(moment, reading.value);
    while (!points.empty() && points.front().first < moment - std::chrono::seconds(kHistorySpan).count()) {
      points.pop_front();
    }
  }

  // {"sources": [{"source_index", "points": [[seconds since 1970, kV/m], ...]}]}, oldest first.
  json Json() const {
    json sources = json::array();
    const std::lock_guard hold(lock_);
    for (int i = 0; i < kMaxDataSources; ++i) {
      const auto& points = points_.at(static_cast<std::size_t>(i));
      if (points.empty()) continue;
      json list = json::array();
      for (const auto& [moment, value] : points) list.push_back({moment, std::round(value * 100) / 100});
      sources.push_back({{"source_index", i}, {"points", std::move(list)}});
    }
    return {{"sources", std::move(sources)}};
  }

 private:
  mutable std::mutex lock_;
  std::array<std::deque<std::pair<std::time_t, double>>, kMaxDataSources> points_;
};

WebServer::WebServer(StatusFeed& feed, Options options)
    : feed_(feed), options_(std::move(options)), history_(std::make_unique<ReadingHistory>()) {}

WebServer::~WebServer() { Stop(); }

std::string WebServer::Url() const {
  const std::string& address = options_.config.address;
  const bool v6 = address.find(':') != std::string::npos;
  return std::string(options_.config.certificate.empty() ? "http" : "https") + "://" + (v6 ? "[" : "") + address +
         (v6 ? "]" : "") + ":" + std::to_string(options_.config.port) + "/";
}

std::string WebServer::Start() {
  const WebConfig& config = options_.config;
  if (!config.certificate.empty()) {
    for (const std::string* file : {&config.certificate, &config.key}) {
      if (!Readable(*file)) return "the TLS file " + *file + " cannot be read";
    }
    server_ = std::make_unique<httplib::SSLServer>(config.certificate.c_str(), config.key.c_str());
    if (!server_->is_valid()) {
      server_.reset();
      return "the TLS certificate " + config.certificate + " and key " + config.key + " cannot be used together";
    }
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  const std::size_t threads = kPlainThreads + options_.maxStreams;
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_->set_socket_options([](socket_t socket) {
    const int yes = 1;
    const int sendBuffer = kSendBuffer;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  });
  server_->set_tcp_nodelay(true);  // a response's header and body go out at once, not after a delayed ACK
  server_->set_keep_alive_timeout(kKeepAlive.count());
  server_->set_read_timeout(kWriteTimeout);
  server_->set_write_timeout(kWriteTimeout);
  server_->set_payload_max_length(0);  // every request is a GET: a body is refused
  Route();
  feed_.Add(*history_);
  errno = 0;
  if (!server_->bind_to_port(config.address, config.port)) {
    const int error = errno;
    feed_.Remove(*history_);
    server_.reset();
    return "cannot listen on " + config.address + " port " + std::to_string(config.port) +
           (error != 0 ? ": " + ErrorText(error) : std::string());
  }
  listenerEnded_ = false;
  listener_ = std::jthread([this] {
    server_->listen_after_bind();
    listenerEnded_ = true;
  });
  // Until the listener runs, a stop would be lost and the listener would never end.
  while (!server_->is_running() && !listenerEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void WebServer::Stop() {
  {
    const std::lock_guard hold(streamsLock_);
    stopping_ = true;
    for (const auto& queue : streams_) queue->Close();
  }
  if (server_) server_->stop();
  if (listener_.joinable()) listener_.join();
  if (server_) feed_.Remove(*history_);
  server_.reset();
}

void WebServer::Route() {
  httplib::Server& server = *server_;
  const bool tls = !options_.config.certificate.empty();

  server.set_pre_routing_handler([this, tls](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    if (options_.token.empty()) return httplib::Server::HandlerResponse::Unhandled;
    // The page opened once with its token: kept in a cookie, and taken out of the address.
    if (req.path == "/" && req.has_param("token")) {
      if (TokenMatches(req.get_param_value("token"), options_.token)) {
        res.set_header("Set-Cookie", std::string(kCookie) + "=" + options_.token +
                                         "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict" +
                                         (tls ? "; Secure" : ""));
        res.set_redirect("/", 303);
        return httplib::Server::HandlerResponse::Handled;
      }
    } else if (TokenMatches(GivenToken(req), options_.token)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    res.set_header("WWW-Authenticate", "Bearer realm=\"orvik\"");
    if (req.path.starts_with("/api/")) {
      Error(res, 401, "a valid access token is needed");
    } else {
      res.status = 401;
      res.set_content(std::string(StatusPageNeedsToken()), "text/html; charset=utf-8");
    }
    return httplib::Server::HandlerResponse::Handled;
  });

  server.set_error_handler([](const httplib::Request& /*req*/, httplib::Response& res) {
    if (!res.body.empty()) return;
    Error(res, res.status, res.status == 404 ? "no such resource" : "request refused");
  });

  server.Get("/", [](const httplib::Request& /*req*/, httplib::Response& res) {
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; connect-src 'self'; "
                   "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    res.set_content(std::string(StatusPageHtml()), "text/html; charset=utf-8");
  });
  server.Get("/app.js", [](const httplib::Request& /*req*/, httplib::Response& res) {
    res.set_content(std::string(StatusPageScript()), "text/javascript; charset=utf-8");
  });

  server.Get("/api/v1/status", [this](const httplib::Request& /*req*/, httplib::Response& res) {
    const std::shared_ptr<const StatusSnapshot> latest = feed_.Latest();
    if (!latest) return Error(res, 503, "starting: no status yet");
    res.set_content(Dump(StatusJson(*latest)), kJsonType);
  });

  if (options_.metrics) {
    server.Get("/metrics", [this](const httplib::Request& /*req*/, httplib::Response& res) {
      res.set_content(options_.metrics(), kMetricsContentType);
    });
  }

  server.Get("/api/v1/events", [this](const httplib::Request& req, httplib::Response& res) {
    std::size_t limit = kDefaultPage;
    if (req.has_param("limit")) {
      const std::string text = req.get_param_value("limit");
      std::size_t value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kLongestPage) {
        return Error(res, 400, "limit must be a whole number from 1 to " + std::to_string(kLongestPage));
      }
      limit = value;
    }
    long from = 0;
    if (req.has_param("from")) {
      const std::string text = req.get_param_value("from");
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), from);
      if (ec != std::errc() || end != text.data() + text.size() || from < 0) {
        return Error(res, 400, "from must be the next value of an earlier page");
      }
    } else if (req.has_param("since")) {
      const std::optional<LocalTime> since = ParseApiTime(req.get_param_value("since"));
      if (!since) return Error(res, 400, "since must be an ISO 8601 time such as 2026-12-15T07:30:00");
      from = FirstEntryAtOrAfter(options_.eventLogPath, *since);
    }
    const EntryPage page = ReadEntriesFrom(options_.eventLogPath, from, limit);
    std::array<std::string, kMaxDataSources> names;
    if (const std::shared_ptr<const StatusSnapshot> latest = feed_.Latest()) {
      for (const SourceSnapshot& source : latest->sources)
        names.at(static_cast<std::size_t>(source.index)) = source.name;
    }
    json entries = json::array();
    for (const FileEntry& entry : page.entries) {
      entries.push_back(EntryJson(entry.time, SourceOfEntry(entry.text, names), entry.text));
    }
    res.set_content(Dump({{"entries", std::move(entries)}, {"next", std::to_string(page.next)}, {"more", page.more}}),
                    kJsonType);
  });

  server.Get("/api/v1/stream", [this](const httplib::Request& /*req*/, httplib::Response& res) {
    auto queue = std::make_shared<FeedQueue>(
        kStreamQueue, FeedQueue::kEvents | FeedQueue::kEntries | FeedQueue::kReadings | FeedQueue::kStatus);
    {
      const std::lock_guard hold(streamsLock_);
      if (stopping_ || streams_.size() >= options_.maxStreams) {
        return Error(res, 503, "too many streams: at most " + std::to_string(options_.maxStreams));
      }
      streams_.insert(queue);
    }
    feed_.Add(*queue);
    auto state = std::make_shared<StreamState>();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, queue, state](std::size_t /*offset*/, httplib::DataSink& sink) {
          std::string out;
          if (!state->started) {
            state->started = true;
            out = "retry: 3000\n\n";
            out += Sse("history", history_->Json());
            if ((state->lastStatus = feed_.Latest())) out += Sse("status", StatusJson(*state->lastStatus));
          } else {
            std::vector<FeedItem> items;
            const std::size_t dropped = queue->Take(items, kStreamWait);
            {
              const std::lock_guard hold(streamsLock_);
              if (stopping_) return false;
            }
            if (dropped > 0) {
              // This browser fell behind: what it lost is counted, and the status sent whole again.
              out += Sse("dropped", {{"count", dropped}});
              state->lastStatus.reset();
            }
            for (const FeedItem& item : items) {
              if (const auto* event = std::get_if<EventReport>(&item)) {
                out += Sse("event", EventJson(*event));
              } else if (const auto* entry = std::get_if<QueuedEntry>(&item)) {
                out += Sse("entry", EntryJson(entry->time, entry->sourceIndex, entry->text));
              } else if (const auto* reading = std::get_if<QueuedReading>(&item)) {
                out += Sse("reading", ReadingJson({reading->sourceIndex, reading->reading.value, reading->reading.text,
                                                   reading->status, reading->reading.time}));
              } else if (const auto* status = std::get_if<std::shared_ptr<const StatusSnapshot>>(&item)) {
                if (!state->lastStatus || !(*status)->SameStateAs(*state->lastStatus)) {
                  out += Sse("status", StatusJson(**status));
                }
                state->lastStatus = *status;
              }
            }
          }
          const auto now = std::chrono::steady_clock::now();
          if (out.empty()) {
            if (now - state->lastWrite < kHeartbeat) return true;
            out = Sse("heartbeat", json::object());
          }
          if (!sink.is_writable() || !sink.write(out.data(), out.size())) return false;
          state->lastWrite = now;
          return true;
        },
        [this, queue](bool /*success*/) {
          feed_.Remove(*queue);
          const std::lock_guard hold(streamsLock_);
          streams_.erase(queue);
        });
  });
}

WebStart StartWebServer(StatusFeed& feed, const WebConfig& web, const std::string& configPath,
                        const std::string& eventLogPath, std::function<std::string()> metrics) {
  WebStart start;
  if (!web.enabled) return start;
  const auto refuse = [&](const std::string& why) {
    start.entries.push_back("SYSTEM Web server not started: " + why);
    start.failed = true;
    return std::move(start);
  };
  TokenReading token = ReadAccessToken(web, configPath);
  start.entries = token.warnings;
  if (!token.problem.empty()) return refuse(token.problem);
  if (token.token.empty() && !IsLoopbackAddress(web.address)) {
    return refuse("it would listen on " + web.address +
                  ", which other machines reach, without an access token: set token_file (or token) in [web] of " +
                  configPath + ", or listen on 127.0.0.1");
  }
  auto server = std::make_unique<WebServer>(
      feed, WebServer::Options{web, token.token, eventLogPath, WebServer::kDefaultMaxStreams, std::move(metrics)});
  if (const std::string problem = server->Start(); !problem.empty()) return refuse(problem);
  start.entries.push_back("SYSTEM Web server listening on " + server->Url() +
                          (token.token.empty() ? "" : " (access token required)"));
  start.server = std::move(server);
  return start;
}

}  // namespace orvik
