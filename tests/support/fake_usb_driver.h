#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition/usb_driver.h"

namespace orvik::test {

// Stands in for the USB driver library and the interfaces attached: each device has a wire the
// test writes bytes to; unplugging makes its reads fail, as the library's do.
class FakeUsbDriver final : public UsbDriver {
 public:
  struct Wire {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<char> bytes;
    bool unplugged = false;
    bool failSetup = false;
    int opens = 0;
    int purges = 0;
    std::vector<std::size_t> readSizes;  // sizes of the reads that returned bytes
  };

  // Attaches a device; returns its wire.
  std::shared_ptr<Wire> Attach(UsbDeviceInfo info);
  // The device list fails to enumerate.
  void FailEnumeration() { failEnumeration_ = true; }
  // Interfaces attached that the user may not open: they are not listed, only counted.
  void AttachWithoutPermission(int count) { withoutPermission_ = count; }

  static void Send(Wire& wire, const std::string& bytes);
  static void Unplug(Wire& wire);

  std::optional<std::vector<UsbDeviceInfo>> ListDevices() override;
  std::unique_ptr<UsbDevice> Open(const std::string& serialNumber) override;
  int DevicesWithoutPermission() const override { return withoutPermission_; }

 private:
  std::mutex lock_;
  std::vector<std::pair<UsbDeviceInfo, std::shared_ptr<Wire>>> devices_;
  bool failEnumeration_ = false;
  int withoutPermission_ = 0;
};

}  // namespace orvik::test
