#pragma once
// The serial ports present on this machine, for listing to the user. Only
// discovery: reading and writing always go through CComPort.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A USB device's vendor and product ids, as its descriptor gives them.
struct UsbIds {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  bool operator==(const UsbIds&) const = default;
};

struct SerialPortInfo {
  std::string path;  // device to open, e.g. /dev/ttyUSB0 or COM3
  std::string description;
  std::string manufacturer;  // USB adapters only; empty otherwise
  std::string product;
  std::string serial_number;
  std::optional<UsbIds> usb_ids;  // USB adapters whose ids the system reports
};

// Sorted by path; empty when the platform offers no port list.
std::vector<SerialPortInfo> list_serial_ports();
