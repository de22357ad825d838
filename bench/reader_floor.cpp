// The floor under the cost of reading a serial mill: a program that does nothing but what a
// reader cannot avoid. For each serial device given it opens the device as the monitor opens a
// port (raw, 9600 baud 8N1, reads that return at once) and runs one thread that waits for the
// device together with a stop request and reads what came, as the monitor's serial reader does,
// and throws the bytes away. Each sentence written to a device costs its thread one wake-up, one
// wait and one read; bench/system-load measures this beside the monitor, on the same devices at
// the same rate, so that what the monitor's readers cost beyond it is their own.
//
//   reader_floor DEVICE...
//
// Runs until SIGTERM or SIGINT.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

int stopEvent = -1;

void Stop(int /*signal*/) {
  const std::uint64_t one = 1;
  // Only async-signal-safe calls here; a failed write leaves the threads to the next signal.
  [[maybe_unused]] const ssize_t ignored = ::write(stopEvent, &one, sizeof one);
}

int OpenDevice(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    ::close(fd);
    return -1;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS)) | CS8 | CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B9600) != 0 || ::cfsetospeed(&tio, B9600) != 0 || ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void Read(int device) {
  std::array<char, 100> buffer{};
  for (;;) {
    pollfd fds[2] = {{stopEvent, POLLIN, 0}, {device, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[0].revents & POLLIN) != 0) return;
    if ((fds[1].revents & POLLIN) == 0) {
      if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
      continue;
    }
    const ssize_t got = ::read(device, buffer.data(), buffer.size());
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    (void)std::fprintf(stderr, "usage: reader_floor DEVICE...\n");
    return 2;
  }
  stopEvent = ::eventfd(0, EFD_CLOEXEC);
  if (stopEvent < 0) {
    std::perror("reader_floor: eventfd");
    return 1;
  }
  if (std::signal(SIGTERM, Stop) == SIG_ERR || std::signal(SIGINT, Stop) == SIG_ERR) {
    std::perror("reader_floor: signal");
    return 1;
  }
  std::vector<int> devices;
  for (int i = 1; i < argc; ++i) {
    const int fd = OpenDevice(argv[i]);
    if (fd < 0) {
      (void)std::fprintf(stderr, "reader_floor: cannot open %s as a serial port\n", argv[i]);
      return 1;
    }
    devices.push_back(fd);
  }
  std::vector<std::jthread> readers;
  readers.reserve(devices.size());
  for (const int fd : devices) readers.emplace_back(Read, fd);
  readers.clear();  // joins: every thread ends at the stop request
  for (const int fd : devices) ::close(fd);
  return 0;
}
