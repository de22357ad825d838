#pragma once

#include <string>
#include <vector>

#include "settings/settings.h"

namespace orvik {

// Where the kernel describes this machine's serial ports. Tests point both at a fake tree.
struct SerialPortRoots {
  std::string sysfs = "/sys";  // holds class/tty/<name>
  std::string dev = "/dev";    // holds the device nodes and serial/by-id/
};

// The serial ports offered for a source or a coincidence detector, found without opening any
// port (opening one can toggle its modem lines under another program): from class/tty, every
// ttyS* whose UART type is not 0 (the kernel makes ttyS nodes for absent UARTs too), every
// ttyUSB* and ttyACM*, as device paths; every /dev/serial/by-id name, which stays the same when a
// USB adapter is plugged into another socket; and every port configured for one of the four
// sources ("Data Source Com Port") as it stands, whether present or not. Each name is listed once
// (letter case ignored) and the list is in natural order (numbers inside names compared as
// numbers, case ignored), so /dev/ttyS2 comes before /dev/ttyS10 and COM7 before COM12. Every
// entry is a name the serial reader opens as it stands.
std::vector<std::string> ListSerialPorts(const SerialPortRoots& roots, const Settings& settings);

// The order of the list: texts compared case-blind, runs of digits by their value.
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace orvik
