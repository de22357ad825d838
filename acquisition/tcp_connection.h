#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvik {

// The host text a network source connects to: a name (first character a letter) is resolved to
// its first IPv4 address, or to the empty text when it cannot be resolved; anything else is taken
// as it stands.
std::string ResolveHostText(std::string_view address);

// One outgoing IPv4 TCP connection of a network reader. Close() may be called from another thread
// at any time, any number of times: it wakes a blocked Connect or ReceiveExactly, which then fail.
// The descriptor itself is closed only when the object goes, so a closing thread never pulls it
// from under the reader.
class TcpConnection {
 public:
  TcpConnection();
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Connects to a dotted IPv4 address; false when the text is no address, the connection is
  // refused or cannot be made, or Close() was called.
  bool Connect(const std::string& host, std::uint16_t port);
  // Receives until size bytes have arrived, the peer ends the connection, an error occurs or
  // Close() is called; returns the number of bytes received.
  std::size_t ReceiveExactly(char* buffer, std::size_t size);
  void Close();
  bool IsClosed() const { return closed_.load(); }
  const std::string& FailureCause() const { return cause_; }

 private:
  // Waits until the socket is ready for events, or Close() is called (false).
  bool WaitFor(short events);

  int fd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> closed_{false};
  std::string cause_;
};

}  // namespace orvik
