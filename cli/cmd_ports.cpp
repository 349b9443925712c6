// stbupgrade ports: the serial ports present, with what is known about them.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/session_driver.h"
#include "link/low_latency.h"
#include "link/port_discovery.h"

namespace {

std::string details_of(const SerialPortInfo& port) {
  std::string details;
  for (const std::string* part : {&port.manufacturer, &port.product}) {
    if (part->empty()) continue;
    if (!details.empty()) details += ' ';
    details += *part;
  }
  if (!port.serial_number.empty()) details += (details.empty() ? "serial " : ", serial ") + port.serial_number;
  return details;
}

}  // namespace

int run_ports() {
  const auto ports = list_serial_ports();
  if (ports.empty()) {
    std::printf("No serial ports found.\n");
    return kExitOk;
  }
  for (const SerialPortInfo& port : ports) {
    const std::string details = details_of(port);
    std::printf("%-20s %s", port.path.c_str(), port.description.c_str());
    if (!details.empty()) std::printf(" (%s)", details.c_str());
    std::printf(" [%s]\n", adapter_summary(system_serial_driver(), port.path).c_str());
  }
  return kExitOk;
}
