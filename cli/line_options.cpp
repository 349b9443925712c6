#include "cli/line_options.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "link/port_discovery.h"
#include "session/session.h"

std::string port_text_problem(std::string_view text) {
  return parse_port_text(text) ? "" : "expected a device path, COMn or a port number from 1";
}

bool apply_line_options(const LineOptions& options, Session& session, std::string* problem) {
  // Adapters are looked up now, right before the port opens: the device a
  // name stands for is the one present at this moment.
  std::string port = options.port;
  if (names_adapter(port)) {
    PortLookup lookup = resolve_port_name(port, list_serial_ports());
    if (!lookup.ok()) {
      *problem = std::move(lookup.problem);
      return false;
    }
    port = std::move(lookup.device);
  }
  if (const auto choice = parse_port_text(port)) apply_port_choice(session.line, *choice);
  if (options.baud) session.line.baud = *options.baud;
  if (options.parity) session.line.parity = *options.parity;
  if (options.warning_level) session.warning_level = *options.warning_level;
  return true;
}
