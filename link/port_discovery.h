#pragma once
// The serial ports present on this machine, for listing to the user. Only
// discovery: reading and writing always go through CComPort.
#include <string>
#include <vector>

struct SerialPortInfo {
  std::string path;  // device to open, e.g. /dev/ttyUSB0 or COM3
  std::string description;
  std::string manufacturer;  // USB adapters only; empty otherwise
  std::string product;
  std::string serial_number;
};

// Sorted by path; empty when the platform offers no port list.
std::vector<SerialPortInfo> list_serial_ports();
