#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "sharing/sharing_client.h"

namespace orvik {

// Serves one data source's units to up to 16 TCP clients, byte for byte as the reader cut them,
// with no framing. The protocol is one-way: a client that sends anything or closes its side is
// disconnected, and what it sent is never read.
//
// Threads: StartSharing and StopSharing run on the main window's thread; ForwardSentence on the
// source's reader thread; DisconnectAll on either; ConnectedCount anywhere. While sharing, one
// accept thread and one sender thread per connected client run inside the server.
class SharingServer {
 public:
  static constexpr int kClientSlots = 16;
  static constexpr int kListenBacklog = 10;
  // About 140 kB of sentences per client; a client that falls this far behind loses its oldest.
  static constexpr std::size_t kDefaultMaxQueuedUnits = 10000;

  // maxQueuedUnits bounds each client's outgoing list (at least 1).
  explicit SharingServer(std::size_t maxQueuedUnits = kDefaultMaxQueuedUnits);
  // Stops sharing, disconnects every client and waits for all threads.
  ~SharingServer();
  SharingServer(const SharingServer&) = delete;
  SharingServer& operator=(const SharingServer&) = delete;

  // Listens on port (0 to 65535; 0 picks a free port) on every local IPv4 address and starts the
  // accept thread. False when the port cannot be used; the source then runs without sharing. A
  // server that is already sharing is stopped first.
  bool StartSharing(int port);
  // Ends the accept thread by shutting down the listening socket; does not wait for it. The
  // connected clients stay until DisconnectAll.
  void StopSharing();
  bool IsSharing() const { return sharing_.load(); }
  // The port being listened on, as bound (useful when StartSharing was given 0); 0 when not sharing.
  int Port() const { return port_.load(); }

  // Queues a copy of one unit for every connected client. Never blocks on a client. Clients are
  // only ever connected while the source shares (a source started without sharing has
  // disconnected them all), so the reader need not test "Data Sharing Enabled" itself.
  void ForwardSentence(std::string_view unit);
  // Tells every connected client's sender thread to end and waits until each slot is free.
  void DisconnectAll();
  // The number of slots in use.
  int ConnectedCount() const;

  // What the slot (0 to 15) holds: units waiting, and units its current or last client lost
  // because it did not keep up. 0 for a slot number out of range.
  std::size_t QueuedUnits(int slot) const;
  std::uint64_t DroppedUnits(int slot) const;

 private:
  void AcceptLoop();
  void HandOver(int socket);

  const std::size_t maxQueuedUnits_;
  std::atomic<bool> sharing_{false};
  std::atomic<int> port_{0};
  // The listening socket: created by StartSharing, shut down by StopSharing and closed by the accept
  // thread as it ends. Leaf lock, never held while accepting.
  std::mutex listenLock_;
  int listenSocket_ = -1;
  std::jthread acceptThread_;

  // Guards the search for a free slot and the counting of connected slots. Leaf lock.
  mutable std::mutex slotLock_;
  std::array<SharingClient, kClientSlots> clients_;
};

// The strip chart caption of a sharing source: "<name> (<count> Clients Connected)".
std::string SharingCaption(std::string_view sourceName, int connectedCount);

}  // namespace orvik
