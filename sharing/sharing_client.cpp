#include "sharing/sharing_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace orvik {

SharingClient::~SharingClient() {
  SignalStop();
  // thread_ joins here; the socket is closed by the sender thread as it ends.
}

std::size_t SharingClient::QueuedUnits() const {
  std::lock_guard lock(lock_);
  return outgoing_.size();
}

void SharingClient::Claim(int socket, std::size_t maxQueued) {
  dropped_.store(0);
  std::lock_guard lock(lock_);
  socket_ = socket;
  outgoing_.clear();
  maxQueued_ = maxQueued;
  stopSignal_ = false;
  ++connection_;
  connected_.store(true);
}

void SharingClient::StartSender() {
  // The previous sender thread of this slot has cleared connected as its last step; assigning
  // joins it.
  thread_ = std::jthread([this] { Send(); });
}

void SharingClient::Append(std::string_view unit) {
  bool wasEmpty = false;
  {
    std::lock_guard lock(lock_);
    if (!connected_.load()) return;
    if (outgoing_.size() >= maxQueued_) {
      outgoing_.pop_front();
      dropped_.fetch_add(1);
    }
    wasEmpty = outgoing_.empty();
    outgoing_.emplace_back(unit);
  }
  // The sender thread only waits on an empty list, so only the first unit needs to wake it.
  if (wasEmpty) changed_.notify_all();
}

std::optional<std::uint64_t> SharingClient::SignalStop() {
  std::optional<std::uint64_t> signalled;
  {
    std::lock_guard lock(lock_);
    if (!connected_.load()) return signalled;
    stopSignal_ = true;
    ::shutdown(socket_, SHUT_RDWR);
    signalled = connection_;
  }
  changed_.notify_all();
  return signalled;
}

void SharingClient::WaitUntilEnded(std::uint64_t connection) {
  std::unique_lock lock(lock_);
  changed_.wait(lock, [&] { return !connected_.load() || connection_ != connection; });
}

void SharingClient::Send() {
  // Each unit goes out as soon as it is queued; before each, a client that has sent something or
  // closed its side is found out, and the unit is not sent to it.
  std::string unit;
  while (NextUnit(unit)) {
    if (ClientSpoke() || !SendWhole(unit)) break;
  }
  Finish();
}

bool SharingClient::NextUnit(std::string& unit) {
  std::unique_lock lock(lock_);
  changed_.wait(lock, [this] { return stopSignal_ || !outgoing_.empty(); });
  if (stopSignal_) return false;
  unit = std::move(outgoing_.front());
  outgoing_.pop_front();
  return true;
}

bool SharingClient::ClientSpoke() const {
  pollfd p{socket_, POLLIN, 0};
  const int ready = ::poll(&p, 1, 0);
  return ready != 0 && !(ready < 0 && errno == EINTR);
}

bool SharingClient::SendWhole(std::string_view unit) const {
  // One send normally takes the whole unit; the loop only finishes one that a signal cut short,
  // so that a client never receives part of a unit followed by the next one.
  while (!unit.empty()) {
    const ssize_t sent = ::send(socket_, unit.data(), unit.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    unit.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void SharingClient::Finish() {
  {
    std::lock_guard lock(lock_);
    ::close(socket_);
    socket_ = -1;
    outgoing_.clear();
    connected_.store(false);
  }
  changed_.notify_all();
}

}  // namespace orvik
