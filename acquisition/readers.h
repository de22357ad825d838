#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "acquisition/stop_event.h"
#include "acquisition/tcp_connection.h"
#include "acquisition/usb_driver.h"
#include "base/notification_queue.h"

namespace orvik {

// What a reader thread does with its source: the monitor connects it to the source's sharing
// clients, the parser, the notification queue and the event log. Called on the reader's thread.
class ReaderLink {
 public:
  virtual ~ReaderLink() = default;
  // Hands a piece to the source's sharing clients, before it is parsed.
  virtual void Forward(std::string_view piece) = 0;
  // Parses a piece; false when it is not a sentence of the right structure.
  virtual bool Parse(std::string_view piece) = 0;
  virtual void Post(const Notification& n) = 0;
  // Why the port or connection could not be opened, in words a user can act on; comes just
  // before the notification that reports the failure.
  virtual void ReportCause(const std::string& cause) = 0;
  // byteCount bytes without a sentence start were dropped.
  virtual void Dropped(std::size_t byteCount) = 0;
  // The reader's last step: disconnect the sharing clients, and close the data logger when asked.
  virtual void Finish(bool closeLogger) = 0;
};

// The serial reader: opens portName at 9600 baud 8N1, cuts the stream at every "$", forwards and
// parses the pieces, until stop is signalled, a read fails or the device hangs up. A failure to
// open or configure the port posts its notification (1029 to 1032) and ends at once.
void RunSerialReader(int index, const std::string& portName, const StopEvent& stop, ReaderLink& link);

// The network reader: connects to host:port, posts grey and 1025 or 1027, then passes on every
// 14 bytes received as one sentence until the connection ends or is closed (Close() on the
// connection, from any thread). Never sends anything.
void RunNetworkReader(int index, const std::string& host, std::uint16_t port, TcpConnection& connection,
                      ReaderLink& link);

// The USB interface reader: opens the interface with serialNumber, sets it up, and treats what
// arrives as the serial reader does, until stop is signalled or a read fails. An open or set-up
// failure ends it at once without a notification.
void RunUsbReader(const std::string& serialNumber, UsbDriver& driver, const StopEvent& stop, ReaderLink& link);

// How long a reader waits at most before it looks at its stop request again.
inline constexpr int kReaderPollMs = 50;

}  // namespace orvik
