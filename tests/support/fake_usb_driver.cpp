#include "support/fake_usb_driver.h"

#include <algorithm>
#include <chrono>

namespace orvik::test {

namespace {

class FakeDevice final : public UsbDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeUsbDriver::Wire> wire) : wire_(std::move(wire)) {}
  bool Reset() override { return !Failing(); }
  bool SetBaudRate(int baud) override { return baud == 9600 && !Failing(); }
  bool SetLine8N1() override { return !Failing(); }
  bool Purge() override {
    const std::lock_guard hold(wire_->lock);
    ++wire_->purges;
    return !wire_->unplugged;
  }
  long Read(char* buffer, std::size_t size, int timeoutMs) override {
    std::unique_lock hold(wire_->lock);
    wire_->arrived.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                            [&] { return wire_->unplugged || !wire_->bytes.empty(); });
    if (wire_->unplugged) return -1;
    const std::size_t n = std::min(size, wire_->bytes.size());
    std::copy_n(wire_->bytes.begin(), n, buffer);
    wire_->bytes.erase(wire_->bytes.begin(), wire_->bytes.begin() + static_cast<std::ptrdiff_t>(n));
    if (n > 0) wire_->readSizes.push_back(n);
    return static_cast<long>(n);
  }

 private:
  bool Failing() {
    const std::lock_guard hold(wire_->lock);
    return wire_->failSetup || wire_->unplugged;
  }
  std::shared_ptr<FakeUsbDriver::Wire> wire_;
};

}  // namespace

std::shared_ptr<FakeUsbDriver::Wire> FakeUsbDriver::Attach(UsbDeviceInfo info) {
  const std::lock_guard hold(lock_);
  devices_.emplace_back(std::move(info), std::make_shared<Wire>());
  return devices_.back().second;
}

void FakeUsbDriver::Send(Wire& wire, const std::string& bytes) {
  {
    const std::lock_guard hold(wire.lock);
    wire.bytes.insert(wire.bytes.end(), bytes.begin(), bytes.end());
  }
  wire.arrived.notify_all();
}

void FakeUsbDriver::Unplug(Wire& wire) {
  {
    const std::lock_guard hold(wire.lock);
    wire.unplugged = true;
  }
  wire.arrived.notify_all();
}

std::optional<std::vector<UsbDeviceInfo>> FakeUsbDriver::ListDevices() {
  const std::lock_guard hold(lock_);
  if (failEnumeration_) return std::nullopt;
  std::vector<UsbDeviceInfo> infos;
  for (const auto& [info, wire] : devices_) infos.push_back(info);
  return infos;
}

std::unique_ptr<UsbDevice> FakeUsbDriver::Open(const std::string& serialNumber) {
  const std::lock_guard hold(lock_);
  for (const auto& [info, wire] : devices_) {
    if (info.serialNumber == serialNumber && info.id == kUsbInterfaceId) {
      const std::lock_guard wireHold(wire->lock);
      if (wire->unplugged) return nullptr;
      ++wire->opens;
      return std::make_unique<FakeDevice>(wire);
    }
  }
  return nullptr;
}

}  // namespace orvik::test
