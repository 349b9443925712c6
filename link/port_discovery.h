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

// The platform's ports in any order (port_discovery_posix.cpp: libserialport;
// port_discovery_win32.cpp: SetupAPI).
std::vector<SerialPortInfo> platform_serial_ports();

// A USB adapter's ids and serial number as a Windows device instance id
// gives them: "USB\VID_0403&PID_6001\A50285BI", or FTDI's own
// "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000". Nothing for ids of other buses.
struct UsbIdentity {
  UsbIds ids;
  std::string serial_number;  // empty when Windows made the id up (it holds '&')
};
std::optional<UsbIdentity> usb_identity_from_instance_id(const std::string& instance_id);
