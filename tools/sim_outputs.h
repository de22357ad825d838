#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/owned_fd.h"

namespace orvik::sim {

// Bytes waiting for a descriptor that does not take everything at once. Units (what one slot
// sends) are kept whole: past the limit the oldest units that have not started to go out are
// dropped, so a reader that falls behind loses whole sentences, never half of one.
class OutQueue {
 public:
  explicit OutQueue(std::size_t limit) : limit_(limit) {}

  void Push(std::string_view unit);
  // Writes as much as write takes; write returns what it wrote or -1 with errno set. Returns
  // false when write failed with anything but "try again".
  bool Flush(const std::function<ssize_t(const char*, std::size_t)>& write);

  bool Empty() const { return units_.empty(); }
  std::size_t Bytes() const { return bytes_; }
  std::size_t DroppedUnits() const { return dropped_; }

 private:
  std::size_t limit_;
  std::deque<std::string> units_;
  std::size_t sentOfFront_ = 0;
  std::size_t bytes_ = 0;
  std::size_t dropped_ = 0;
};

// Somewhere the sentences go. The runner calls Watch and Serve around its waits; none of them
// blocks except writing to standard output.
class Output {
 public:
  virtual ~Output() = default;
  virtual void Write(std::string_view bytes) = 0;
  // false during a disconnect. Returns false, with error, when the output cannot come back.
  virtual bool SetConnected(bool connected, std::string& error);
  // Adds the descriptors whose events Serve handles.
  virtual void Watch(std::vector<pollfd>& fds) const;
  // Accepts, drops and feeds readers; never blocks.
  virtual void Serve();
  // Whether anybody reads this output at the moment.
  virtual bool HasReader() const { return true; }
  // Whether the output is gone for good (its reader closed standard output).
  virtual bool Closed() const { return false; }
  // Whether bytes wait for a reader that has not taken them yet.
  virtual bool Pending() const { return false; }
};

// A pseudo-terminal: the simulator writes to its master side; the reader opens the slave by its
// path, as it would a serial port. The slave is put in raw mode, so CR and LF arrive unchanged.
class PtyOutput final : public Output {
 public:
  static std::unique_ptr<PtyOutput> Open(std::string& error);
  ~PtyOutput() override = default;
  PtyOutput(const PtyOutput&) = delete;
  PtyOutput& operator=(const PtyOutput&) = delete;

  const std::string& Path() const { return path_; }
  void Write(std::string_view bytes) override;
  void Serve() override;
  bool HasReader() const override;
  bool Pending() const override { return !queue_.Empty() && HasReader(); }

 private:
  PtyOutput(OwnedFd master, std::string path) : master_(std::move(master)), path_(std::move(path)) {}

  OwnedFd master_;
  std::string path_;
  OutQueue queue_{4096};
};

// A TCP server speaking the sharing protocol: every byte goes to every connected client, nothing
// is read, and a client that sends anything or closes its side is dropped. During a disconnect
// the listening socket and every connection are closed, so clients find the port refusing.
class TcpOutput final : public Output {
 public:
  static constexpr std::size_t kMaxClients = 16;

  // Listens on port (0 picks a free one) of the loopback address, or of every address of this
  // host when allHosts is set.
  static std::unique_ptr<TcpOutput> Listen(int port, bool allHosts, std::string& error);
  ~TcpOutput() override;
  TcpOutput(const TcpOutput&) = delete;
  TcpOutput& operator=(const TcpOutput&) = delete;

  int Port() const { return port_; }
  // "127.0.0.1:3000", or "0.0.0.0:3000" when serving every host.
  std::string Address() const;
  std::size_t ClientCount() const { return clients_.size(); }

  void Write(std::string_view bytes) override;
  bool SetConnected(bool connected, std::string& error) override;
  void Watch(std::vector<pollfd>& fds) const override;
  void Serve() override;
  bool HasReader() const override { return !clients_.empty(); }
  bool Pending() const override;

 private:
  struct Client {
    OwnedFd fd;
    OutQueue queue;
  };

  explicit TcpOutput(bool allHosts) : allHosts_(allHosts) {}
  bool OpenListener(int port, std::string& error);
  void CloseAll();

  bool allHosts_;
  OwnedFd listener_;
  int port_ = 0;
  std::vector<std::unique_ptr<Client>> clients_;
};

// Standard output. Writes block; a reader that has gone away ends the output.
class StdoutOutput final : public Output {
 public:
  // interrupted tells a write cut short by a signal whether to give up.
  explicit StdoutOutput(std::function<bool()> interrupted) : interrupted_(std::move(interrupted)) {}
  void Write(std::string_view bytes) override;
  bool Closed() const override { return closed_; }

 private:
  std::function<bool()> interrupted_;
  bool closed_ = false;
};

// Writes all of text to a descriptor that blocks; false when it fails or interrupted says so.
bool WriteAll(int fd, std::string_view text, const std::function<bool()>& interrupted);

}  // namespace orvik::sim
