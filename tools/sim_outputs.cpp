#include "tools/sim_outputs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace orvik::sim {

namespace {

constexpr std::size_t kClientBacklogLimit = std::size_t{64} * 1024;

std::string SystemError(const std::string& what) {
  return what + ": " + std::error_code(errno, std::generic_category()).message();
}

bool TryAgain() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

void OutQueue::Push(std::string_view unit) {
  if (unit.empty()) return;
  units_.emplace_back(unit);
  bytes_ += unit.size();
  // Drop the oldest whole units, but never the one that has started to go out.
  while (bytes_ > limit_ && units_.size() > 1) {
    const auto victim = sentOfFront_ > 0 ? units_.begin() + 1 : units_.begin();
    bytes_ -= victim->size();
    units_.erase(victim);
    ++dropped_;
  }
}

bool OutQueue::Flush(const std::function<ssize_t(const char*, std::size_t)>& write) {
  while (!units_.empty()) {
    const std::string& front = units_.front();
    const ssize_t n = write(front.data() + sentOfFront_, front.size() - sentOfFront_);
    if (n < 0) return TryAgain();
    if (n == 0) return true;
    sentOfFront_ += static_cast<std::size_t>(n);
    bytes_ -= static_cast<std::size_t>(n);
    if (sentOfFront_ == front.size()) {
      units_.pop_front();
      sentOfFront_ = 0;
    }
  }
  return true;
}

bool Output::SetConnected(bool /*connected*/, std::string& /*error*/) { return true; }
void Output::Watch(std::vector<pollfd>& /*fds*/) const {}
void Output::Serve() {}

// ---- Pseudo-terminal -------------------------------------------------------------------------

std::unique_ptr<PtyOutput> PtyOutput::Open(std::string& error) {
  OwnedFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.Valid()) {
    error = SystemError("cannot open a pseudo-terminal");
    return nullptr;
  }
  std::array<char, 128> name{};
  const int m = master.Get();
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name.data(), name.size()) != 0 ||
      ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK) != 0) {
    error = SystemError("cannot set up the pseudo-terminal");
    return nullptr;
  }
  std::unique_ptr<PtyOutput> pty(new PtyOutput(std::move(master), name.data()));

  // Raw mode on the slave side: a terminal turns CR into LF by default. The setting stays with
  // the terminal after this descriptor closes; the reader changes only the line speed and format.
  const OwnedFd slave(::open(pty->path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios settings{};
  if (!slave.Valid() || ::tcgetattr(slave.Get(), &settings) != 0) {
    error = SystemError("cannot open " + pty->path_);
    return nullptr;
  }
  ::cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  ::cfsetispeed(&settings, B9600);
  ::cfsetospeed(&settings, B9600);
  const bool applied = ::tcsetattr(slave.Get(), TCSANOW, &settings) == 0;
  if (!applied) error = SystemError("cannot put " + pty->path_ + " in raw mode");
  return applied ? std::move(pty) : nullptr;
}

void PtyOutput::Write(std::string_view bytes) {
  queue_.Push(bytes);
  Serve();
}

void PtyOutput::Serve() {
  // Nothing fails here for good: while nobody reads, the terminal's buffer fills up and the
  // queue drops its oldest sentences.
  queue_.Flush([this](const char* data, std::size_t size) { return ::write(master_.Get(), data, size); });
}

bool PtyOutput::HasReader() const {
  // The master side reports a hang-up while no one has the slave open.
  pollfd p{master_.Get(), POLLOUT, 0};
  return ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

// ---- TCP -------------------------------------------------------------------------------------

std::unique_ptr<TcpOutput> TcpOutput::Listen(int port, bool allHosts, std::string& error) {
  std::unique_ptr<TcpOutput> tcp(new TcpOutput(allHosts));
  if (!tcp->OpenListener(port, error)) return nullptr;
  return tcp;
}

TcpOutput::~TcpOutput() { CloseAll(); }

bool TcpOutput::OpenListener(int port, std::string& error) {
  listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener_.Valid()) {
    error = SystemError("cannot create a TCP socket");
    return false;
  }
  const int yes = 1;
  ::setsockopt(listener_.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(allHosts_ ? INADDR_ANY : INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  if (::bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.Get(), 10) != 0 ||
      ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = SystemError("cannot listen on TCP port " + std::to_string(port));
    listener_.Reset();
    return false;
  }
  port_ = ntohs(address.sin_port);
  return true;
}

void TcpOutput::CloseAll() {
  clients_.clear();
  listener_.Reset();
}

std::string TcpOutput::Address() const {
  return std::string(allHosts_ ? "0.0.0.0" : "127.0.0.1") + ":" + std::to_string(port_);
}

void TcpOutput::Write(std::string_view bytes) {
  for (const auto& c : clients_) c->queue.Push(bytes);
  Serve();
}

bool TcpOutput::SetConnected(bool connected, std::string& error) {
  if (!connected) {
    CloseAll();
    return true;
  }
  return listener_.Valid() || OpenListener(port_, error);
}

bool TcpOutput::Pending() const {
  return std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return !c->queue.Empty(); });
}

void TcpOutput::Watch(std::vector<pollfd>& fds) const {
  if (listener_.Valid()) fds.push_back({listener_.Get(), POLLIN, 0});
  for (const auto& c : clients_) {
    fds.push_back({c->fd.Get(), static_cast<short>(c->queue.Empty() ? POLLIN : POLLIN | POLLOUT), 0});
  }
}

void TcpOutput::Serve() {
  while (listener_.Valid()) {
    OwnedFd fd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.Valid()) break;
    if (clients_.size() >= kMaxClients) continue;  // closed at once
    clients_.push_back(std::make_unique<Client>(Client{std::move(fd), OutQueue(kClientBacklogLimit)}));
  }

  std::erase_if(clients_, [](const std::unique_ptr<Client>& c) {
    // The protocol runs one way: data from a client, or its end of the connection, ends it.
    char byte = 0;
    const ssize_t peeked = ::recv(c->fd.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    const bool gone =
        peeked >= 0 || !TryAgain() || !c->queue.Flush([fd = c->fd.Get()](const char* data, std::size_t size) {
          return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        });
    return gone;  // closed as it is erased
  });
}

// ---- Standard output -------------------------------------------------------------------------

bool WriteAll(int fd, std::string_view text, const std::function<bool()>& interrupted) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR && !interrupted()) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void StdoutOutput::Write(std::string_view bytes) {
  if (closed_) return;
  if (!WriteAll(STDOUT_FILENO, bytes, interrupted_) && errno != EINTR) closed_ = true;
}

}  // namespace orvik::sim
