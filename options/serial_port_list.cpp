/*
 * Gathers serial port names from the kernel's tty class, the by-id links and the configured
 * sources, then sorts them and drops repeats. NaturalLess gives the order, and SameNoCase decides
 * which neighbours count as the same name.
 */
#include "options/serial_port_list.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace orvik {

namespace {

namespace fs = std::filesystem;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A ttyS node has a UART behind it when its "type" attribute is not 0 (PORT_UNKNOWN).
bool HasUart(const fs::path& ttyDir) {
  std::ifstream in(ttyDir / "type");
  int type = 0;
  // A missing or unreadable "type" file counts as no UART.
  return static_cast<bool>(in >> type) && type != 0;
}

bool SameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (std::isdigit(ca) != 0 && std::isdigit(cb) != 0) {
      const std::size_t si = i;
      const std::size_t sj = j;
      while (i < a.size() && a[i] == '0') ++i;
      while (j < b.size() && b[j] == '0') ++j;
      std::size_t ei = i;
      std::size_t ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])) != 0) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])) != 0) ++ej;
      // With leading zeros skipped, the longer run of digits is the larger number, so COM7 comes
      // before COM12. Nothing is converted, so a long run cannot overflow.
      if (ei - i != ej - j) return ei - i < ej - j;
      const int digits = a.compare(i, ei - i, b, j, ej - j);
      if (digits != 0) return digits < 0;
      if (ei - si != ej - sj) return ei - si < ej - sj;  // fewer leading zeros first
      i = ei;
      j = ej;
      continue;
    }
    const int la = std::tolower(ca);
    const int lb = std::tolower(cb);
    if (la != lb) return la < lb;
    ++i;
    ++j;
  }
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;  // equal but for case: a fixed order all the same
}

std::vector<std::string> ListSerialPorts(const SerialPortRoots& roots, const Settings& settings) {
  std::vector<std::string> ports;
  std::error_code error;
  const fs::path ttyClass = fs::path(roots.sysfs) / "class" / "tty";
  // If the directory cannot be opened, the error_code form gives an empty range instead of
  // throwing, and the other sources are still listed.
  for (const fs::directory_entry& entry : fs::directory_iterator(ttyClass, error)) {
    const std::string name = entry.path().filename().string();
    const bool usb = StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM");
    if (usb || (StartsWith(name, "ttyS") && HasUart(entry.path()))) ports.push_back(roots.dev + "/" + name);
  }
  const fs::path byId = fs::path(roots.dev) / "serial" / "by-id";
  for (const fs::directory_entry& entry : fs::directory_iterator(byId, error)) {
    // The link's own name is listed, not its target, so one adapter can appear both here and as a
    // ttyUSB device.
    ports.push_back(entry.path().string());
  }
  for (const DataSourceSettings& source : settings.sources) {
    if (!source.dataSourceComPort.empty()) ports.push_back(source.dataSourceComPort);
  }
  std::sort(ports.begin(), ports.end(), NaturalLess);
  // unique compares neighbours only, so the sort must come first; it puts names that differ just
  // in case side by side. "COM7" sorts before "com7" and is the one kept.
  ports.erase(std::unique(ports.begin(), ports.end(), SameNoCase), ports.end());
  return ports;
}

}  // namespace orvik
