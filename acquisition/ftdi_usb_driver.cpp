// The USB interface driver on libftdi1.

#include <libftdi1/ftdi.h>
#include <libusb.h>

#include "acquisition/usb_driver.h"

namespace orvik {

namespace {

struct ContextDeleter {
  void operator()(ftdi_context* ctx) const { ftdi_free(ctx); }
};
using Context = std::unique_ptr<ftdi_context, ContextDeleter>;

class FtdiDevice final : public UsbDevice {
 public:
  explicit FtdiDevice(Context ctx) : ctx_(std::move(ctx)) {}
  ~FtdiDevice() override { ftdi_usb_close(ctx_.get()); }
  FtdiDevice(const FtdiDevice&) = delete;
  FtdiDevice& operator=(const FtdiDevice&) = delete;

  bool Reset() override { return ftdi_usb_reset(ctx_.get()) == 0; }
  bool SetBaudRate(int baud) override { return ftdi_set_baudrate(ctx_.get(), baud) == 0; }
  bool SetLine8N1() override { return ftdi_set_line_property(ctx_.get(), BITS_8, STOP_BIT_1, NONE) == 0; }
  // ftdi_tcioflush: the older purge calls have receive and transmit the wrong way round.
  bool Purge() override { return ftdi_tcioflush(ctx_.get()) == 0; }

  long Read(char* buffer, std::size_t size, int timeoutMs) override {
    // The library has no received-character event: a read waits up to the time-out instead.
    ctx_->usb_read_timeout = timeoutMs;
    const int n = ftdi_read_data(ctx_.get(), reinterpret_cast<unsigned char*>(buffer), static_cast<int>(size));
    return n < 0 ? -1 : n;
  }

 private:
  Context ctx_;
};

class FtdiDriver final : public UsbDriver {
 public:
  std::optional<std::vector<UsbDeviceInfo>> ListDevices() override {
    Context ctx(ftdi_new());
    if (!ctx) return std::nullopt;
    ftdi_device_list* list = nullptr;
    const int count = ftdi_usb_find_all(ctx.get(), &list, static_cast<int>(kUsbInterfaceVendor),
                                        static_cast<int>(kUsbInterfaceProduct));
    if (count < 0) return std::nullopt;
    std::vector<UsbDeviceInfo> devices;
    withoutPermission_ = 0;
    for (ftdi_device_list* entry = list; entry != nullptr; entry = entry->next) {
      char manufacturer[128] = {};
      char description[128] = {};
      char serial[128] = {};
      if (ftdi_usb_get_strings2(ctx.get(), entry->dev, manufacturer, sizeof manufacturer, description,
                                sizeof description, serial, sizeof serial) < 0) {
        // Reading the serial number opens the device; tell a refusal from other failures.
        libusb_device_handle* handle = nullptr;
        const int opened = libusb_open(entry->dev, &handle);
        if (opened == LIBUSB_ERROR_ACCESS) ++withoutPermission_;
        if (opened == 0) libusb_close(handle);
        continue;
      }
      UsbDeviceInfo info;
      info.id = kUsbInterfaceId;
      info.locationId = (static_cast<std::uint32_t>(libusb_get_bus_number(entry->dev)) << 4) |
                        static_cast<std::uint32_t>(libusb_get_port_number(entry->dev));
      info.serialNumber = std::string(serial).substr(0, 16);
      info.description = std::string(description).substr(0, 64);
      devices.push_back(std::move(info));
    }
    ftdi_list_free(&list);
    return devices;
  }

  std::unique_ptr<UsbDevice> Open(const std::string& serialNumber) override {
    Context ctx(ftdi_new());
    if (!ctx) return nullptr;
    if (ftdi_usb_open_desc(ctx.get(), static_cast<int>(kUsbInterfaceVendor), static_cast<int>(kUsbInterfaceProduct),
                           nullptr, serialNumber.c_str()) != 0) {
      return nullptr;
    }
    return std::make_unique<FtdiDevice>(std::move(ctx));
  }

  int DevicesWithoutPermission() const override { return withoutPermission_; }

 private:
  int withoutPermission_ = 0;
};

}  // namespace

std::unique_ptr<UsbDriver> MakeFtdiUsbDriver() { return std::make_unique<FtdiDriver>(); }

}  // namespace orvik
