#pragma once

#include <cstdint>

namespace orvik::test {

// A listening TCP socket on loopback, standing in for a remote server: on an ephemeral port, or on
// a given one (a server that comes back where it was).
class Listener {
 public:
  explicit Listener(std::uint16_t port = 0);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t Port() const { return port_; }
  // The next connection's socket (blocking), or -1.
  int Accept() const;
  // Stops listening: the port then refuses connections.
  void Close();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port nothing listens on now, for a server a test starts later (a broker, a program).
// It is chosen below the range the kernel hands out for outgoing connections, so that no client
// (of this test or of another running beside it) is given it meanwhile, and no client of a server
// that is away can connect to itself on it.
std::uint16_t FreePort();

}  // namespace orvik::test
