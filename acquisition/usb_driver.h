#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvik {

// The USB field-mill interface: an FTDI USB serial chip with its own product identifier.
inline constexpr std::uint32_t kUsbInterfaceVendor = 0x0403;
inline constexpr std::uint32_t kUsbInterfaceProduct = 0xF245;
inline constexpr std::uint32_t kUsbInterfaceId = (kUsbInterfaceVendor << 16) | kUsbInterfaceProduct;

// What the driver reports of one attached device.
struct UsbDeviceInfo {
  std::uint32_t flags = 0;
  std::uint32_t type = 0;
  std::uint32_t id = 0;  // vendor in the upper 16 bits, product in the lower 16
  std::uint32_t locationId = 0;
  std::string serialNumber;  // up to 16 characters
  std::string description;   // up to 64 characters
  friend bool operator==(const UsbDeviceInfo&, const UsbDeviceInfo&) = default;
};

// An open device. Every operation reports success or failure only.
class UsbDevice {
 public:
  virtual ~UsbDevice() = default;
  virtual bool Reset() = 0;
  virtual bool SetBaudRate(int baud) = 0;
  virtual bool SetLine8N1() = 0;
  // Clears the receive and transmit buffers.
  virtual bool Purge() = 0;
  // Waits up to timeoutMs for bytes and reads those waiting, at most size: the count (0 when none
  // came), or -1 when the read failed (for example the device was unplugged).
  virtual long Read(char* buffer, std::size_t size, int timeoutMs) = 0;
};

// The driver library: enumeration and opening by serial number.
class UsbDriver {
 public:
  virtual ~UsbDriver() = default;
  // Every attached device of the driver's kind, in the order the driver reports them; nullopt
  // when the driver cannot enumerate.
  virtual std::optional<std::vector<UsbDeviceInfo>> ListDevices() = 0;
  // nullptr when no device with that serial number can be opened.
  virtual std::unique_ptr<UsbDevice> Open(const std::string& serialNumber) = 0;
  // How many devices of the driver's kind the last ListDevices found attached but could not list
  // because this user may not open them (0 before the first).
  virtual int DevicesWithoutPermission() const = 0;
};

// The field-mill interfaces among the attached devices, in the driver's order; every other
// device is left out.
std::vector<UsbDeviceInfo> ListUsbInterfaces(UsbDriver& driver);

// The driver on libftdi1.
std::unique_ptr<UsbDriver> MakeFtdiUsbDriver();

}  // namespace orvik
