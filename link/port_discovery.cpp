/*
 * Sorts the platform's port list by path as plain text, so COM10 comes before COM3.
 */
#include "link/port_discovery.h"

#include <algorithm>

std::vector<SerialPortInfo> list_serial_ports() {
  std::vector<SerialPortInfo> ports = platform_serial_ports();
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.path < b.path; });
  return ports;
}
