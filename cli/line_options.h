#pragma once
// The line settings a connecting command may give on its command line; each
// one given beats the settings file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/parity.h"
#include "session/port_choice.h"

class Session;

// The usage message that refuses a --port text; empty when the command line
// takes it.
std::string port_text_problem(std::string_view text);

// The baud rates a line can be set to, and the virtual box paced at.
constexpr std::uint64_t kLowestBaud = 50;
constexpr std::uint64_t kHighestBaud = 4000000;

struct LineOptions {
  // Empty: the settings file decides; else as parse_port_text reads it, or
  // an adapter named by resolve_port_name.
  std::string port;
  std::optional<int> baud;
  std::optional<ParityCode> parity;
  std::optional<unsigned> warning_level;
  std::string settings_file;  // empty: Upgrade.ini beside the program
  // A file of the program's own making (demo, soak) may be missing; one the
  // user names must exist.
  bool settings_file_optional = false;
};

// Puts the given flags over what the settings file loaded into the session.
// False, with the reason in `problem`, when the port names an adapter that is
// not present exactly once; the session's port is then left as it was.
[[nodiscard]] bool apply_line_options(const LineOptions& options, Session& session, std::string* problem);
