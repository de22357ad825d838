#include "acquisition/usb_driver.h"

namespace orvik {

std::vector<UsbDeviceInfo> ListUsbInterfaces(UsbDriver& driver) {
  std::vector<UsbDeviceInfo> interfaces;
  const std::optional<std::vector<UsbDeviceInfo>> devices = driver.ListDevices();
  if (!devices) return interfaces;
  for (const UsbDeviceInfo& device : *devices) {
    if (device.id == kUsbInterfaceId) interfaces.push_back(device);
  }
  return interfaces;
}

}  // namespace orvik
