#include "acquisition/serial_port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/wake_event.h"
#include "support/pty.h"

namespace orvik {
namespace {

TEST(SerialPort, PortNamesMapToDevicePaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"COM1", "/dev/ttyS0"},
      {"COM12", "/dev/ttyS11"},
      {"/dev/pts/7", "/dev/pts/7"},
      {"ttyUSB0", "/dev/ttyUSB0"},
      {"COM0", "/dev/COM0"},
      {"COMx", "/dev/COMx"},
      {"/dev/serial/by-id/a", "/dev/serial/by-id/a"},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(SerialDevicePath(name), path) << name;
}

TEST(SerialPort, FailureCausesSayWhatToDo) {
  EXPECT_NE(SerialOpenFailureCause("/dev/ttyS0", EACCES).find("dialout group"), std::string::npos);
  EXPECT_NE(SerialOpenFailureCause("/dev/ttyS0", EBUSY).find("in use by another program"), std::string::npos);
  EXPECT_NE(SerialOpenFailureCause("/dev/ttyS9", ENOENT).find("does not exist"), std::string::npos);
}

TEST(SerialPort, ReadsTheDeviceBytesUnchangedInRawMode) {
  test::Pty pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.SlavePath()), SerialPort::Failure::None) << port.FailureCause();
  WakeEvent stop;
  const std::string sent = "$+01.23,0*C9\r\n$-12.50,1*CE\r\n\x03\x7F";
  pty.Write(sent);
  std::string got;
  char buffer[100];
  while (got.size() < sent.size()) {
    ASSERT_EQ(port.Wait(stop.Fd(), 5000), SerialPort::WaitResult::Readable);
    const long n = port.Read(buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, sent) << "no CR to LF translation, no line discipline";
}

TEST(SerialPort, OpenIsExclusiveAndFailuresAreNamed) {
  test::Pty pty;
  SerialPort first;
  ASSERT_EQ(first.Open(pty.SlavePath()), SerialPort::Failure::None);
  SerialPort second;
  EXPECT_EQ(second.Open(pty.SlavePath()), SerialPort::Failure::Open);
  EXPECT_NE(second.FailureCause().find("in use by another program"), std::string::npos) << second.FailureCause();
  first.Close();
  EXPECT_EQ(second.Open(pty.SlavePath()), SerialPort::Failure::None) << "free again once closed";

  SerialPort missing;
  EXPECT_EQ(missing.Open("/dev/orvik-no-such-port"), SerialPort::Failure::Open);
  EXPECT_NE(missing.FailureCause().find("does not exist"), std::string::npos);
  EXPECT_EQ(missing.Open("../etc/passwd"), SerialPort::Failure::Open) << "names stay below /dev/";
  SerialPort notATty;
  EXPECT_EQ(notATty.Open("/dev/null"), SerialPort::Failure::GetSettings);
  EXPECT_FALSE(notATty.IsOpen());
}

TEST(SerialPort, StopAndUnplugEndTheWait) {
  test::Pty pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.SlavePath()), SerialPort::Failure::None);
  WakeEvent stop;
  EXPECT_EQ(port.Wait(stop.Fd(), 10), SerialPort::WaitResult::TimedOut);
  stop.Signal();
  EXPECT_EQ(port.Wait(stop.Fd(), 5000), SerialPort::WaitResult::Stop);
  stop.Reset();
  EXPECT_FALSE(stop.IsSignalled());

  pty.Unplug();
  char buffer[100];
  const SerialPort::WaitResult r = port.Wait(stop.Fd(), 5000);
  ASSERT_NE(r, SerialPort::WaitResult::TimedOut);
  if (r == SerialPort::WaitResult::Readable) {
    EXPECT_EQ(port.Read(buffer, sizeof buffer), -1);
  }
}

}  // namespace
}  // namespace orvik
