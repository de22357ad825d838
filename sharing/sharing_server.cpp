#include "sharing/sharing_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

namespace orvik {

SharingServer::SharingServer(std::size_t maxQueuedUnits) : maxQueuedUnits_(std::max<std::size_t>(1, maxQueuedUnits)) {}

SharingServer::~SharingServer() {
  StopSharing();
  if (acceptThread_.joinable()) acceptThread_.join();
  DisconnectAll();
}

bool SharingServer::StartSharing(int port) {
  if (port < 0 || port > 65535) return false;
  StopSharing();
  // The previous accept thread ends promptly once its socket is shut down.
  if (acceptThread_.joinable()) acceptThread_.join();

  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  // Connections of the previous run may linger in TIME_WAIT; without this a restarted source could
  // not listen on its port again for a minute or two. It never lets two listeners share a port.
  const int reuse = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, kListenBacklog) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(socket);
    return false;
  }
  {
    std::lock_guard lock(listenLock_);
    listenSocket_ = socket;
  }
  port_.store(ntohs(address.sin_port));
  sharing_.store(true);
  acceptThread_ = std::jthread([this] { AcceptLoop(); });
  return true;
}

void SharingServer::StopSharing() {
  sharing_.store(false);
  port_.store(0);
  // Shutting the socket down makes a blocked accept return at once; the accept thread closes it.
  std::lock_guard lock(listenLock_);
  if (listenSocket_ >= 0) ::shutdown(listenSocket_, SHUT_RDWR);
}

void SharingServer::AcceptLoop() {
  int listenSocket = -1;
  {
    std::lock_guard lock(listenLock_);
    listenSocket = listenSocket_;
  }
  while (sharing_.load()) {
    const int client = ::accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) {
      HandOver(client);
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Out of descriptors or memory: the pending connection stays queued, so pause instead of
      // spinning on it.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::lock_guard lock(listenLock_);
  ::close(listenSocket_);
  listenSocket_ = -1;
}

void SharingServer::HandOver(int socket) {
  SharingClient* slot = nullptr;
  {
    std::lock_guard lock(slotLock_);
    for (SharingClient& client : clients_) {
      if (!client.Connected()) {
        slot = &client;
        break;
      }
    }
  }
  if (slot == nullptr) {
    ::close(socket);  // all slots in use: closed at once, nothing sent
    return;
  }
  // Only this thread turns a free slot into a connected one, so the slot found stays free until
  // it is claimed here, outside the slot lock.
  slot->Claim(socket, maxQueuedUnits_);
  slot->StartSender();
}

void SharingServer::ForwardSentence(std::string_view unit) {
  for (SharingClient& client : clients_) {
    if (client.Connected()) client.Append(unit);
  }
}

void SharingServer::DisconnectAll() {
  // Only the clients signalled here are waited for: one that the accept thread lets in meanwhile
  // stays, as it would had it come a moment later.
  std::array<std::optional<std::uint64_t>, kClientSlots> signalled;
  for (std::size_t i = 0; i < clients_.size(); ++i) signalled[i] = clients_[i].SignalStop();
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    if (signalled[i]) clients_[i].WaitUntilEnded(*signalled[i]);
  }
}

int SharingServer::ConnectedCount() const {
  std::lock_guard lock(slotLock_);
  int count = 0;
  for (const SharingClient& client : clients_) count += client.Connected() ? 1 : 0;
  return count;
}

std::size_t SharingServer::QueuedUnits(int slot) const {
  return slot >= 0 && slot < kClientSlots ? clients_[static_cast<std::size_t>(slot)].QueuedUnits() : 0;
}

std::uint64_t SharingServer::DroppedUnits(int slot) const {
  return slot >= 0 && slot < kClientSlots ? clients_[static_cast<std::size_t>(slot)].DroppedUnits() : 0;
}

std::string SharingCaption(std::string_view sourceName, int connectedCount) {
  std::string caption(sourceName);
  caption += " (";
  caption += std::to_string(connectedCount);
  caption += " Clients Connected)";
  return caption;
}

}  // namespace orvik
