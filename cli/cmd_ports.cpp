// stbupgrade ports: the serial ports present, with what is known about them.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/port_listing.h"
#include "cli/session_driver.h"
#include "link/low_latency.h"
#include "link/port_discovery.h"

int run_ports() {
  const std::string text = port_listing_text(
      list_serial_ports(), [](const std::string& path) { return listed_adapter(system_serial_driver(), path); });
  std::fputs(text.c_str(), stdout);
  std::fputs(port_server_hint().c_str(), stdout);
  return kExitOk;
}
