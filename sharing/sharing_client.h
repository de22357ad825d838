#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace orvik {

// One client slot of a sharing source: the connection of one TCP client, the units waiting to be
// sent to it and the sender thread that sends them. A slot is free until the accept thread hands it
// a connection (Claim) and free again once its sender thread has ended.
//
// The slot's lock guards the outgoing list, the stop signal, the socket's number and the moments
// the connected flag changes, so that a unit is never left in the list of a slot that has just
// become free, a stop signal is never lost and a stop meant for one client never reaches the next.
// It is a leaf lock, held for one list operation or state change, never while sending.
class SharingClient {
 public:
  SharingClient() = default;
  ~SharingClient();
  SharingClient(const SharingClient&) = delete;
  SharingClient& operator=(const SharingClient&) = delete;

  // Whether a client holds the slot, from its accept until its sender thread has ended.
  bool Connected() const { return connected_.load(); }

  // Units waiting to be sent, and units dropped (oldest first) because the list was full, for the
  // client that holds the slot now or held it last.
  std::size_t QueuedUnits() const;
  std::uint64_t DroppedUnits() const { return dropped_.load(); }

  // Called by the accept thread for a free slot: takes over the connected socket, clears the count
  // of dropped units and marks the slot connected; maxQueued bounds the outgoing list. StartSender
  // then starts the sender thread.
  void Claim(int socket, std::size_t maxQueued);
  void StartSender();

  // Appends a copy of unit to the outgoing list when the slot is connected. When the list already
  // holds maxQueued units its oldest unit is dropped and counted.
  void Append(std::string_view unit);

  // Tells the sender thread of the connected client to end, unblocking a send that waits on a
  // client that does not read. Returns that client's connection number, or nothing when the slot
  // is free.
  std::optional<std::uint64_t> SignalStop();

  // Waits until the client with that connection number has left the slot.
  void WaitUntilEnded(std::uint64_t connection);

 private:
  void Send();
  // Waits for a unit and moves the oldest into unit; false once the slot is told to stop.
  bool NextUnit(std::string& unit);
  // Whether the client has sent something or closed its side, tested without waiting.
  bool ClientSpoke() const;
  bool SendWhole(std::string_view unit) const;
  void Finish();

  mutable std::mutex lock_;
  std::condition_variable changed_;  // a first unit appended, the stop signal, the slot freed
  std::deque<std::string> outgoing_;
  std::size_t maxQueued_ = 0;
  bool stopSignal_ = false;
  std::uint64_t connection_ = 0;  // counts the clients the slot has held
  std::atomic<bool> connected_{false};
  std::atomic<std::uint64_t> dropped_{0};
  // Set by Claim before the sender thread starts, closed by the sender thread as it ends; the
  // sender thread alone uses it for polling and sending, other threads only shut it down.
  int socket_ = -1;

  std::jthread thread_;
};

}  // namespace orvik
