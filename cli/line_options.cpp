#include "cli/line_options.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "session/session.h"

std::optional<int> parity_code_for(std::string_view name) {
  static constexpr std::string_view kNames[] = {"none", "odd", "even", "mark", "space"};
  std::string wanted(name);
  std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (int code = 0; code < static_cast<int>(std::size(kNames)); ++code) {
    if (kNames[code] == wanted) return code;
  }
  return std::nullopt;
}

void apply_line_options(const LineOptions& options, Session& session) {
  if (const auto choice = parse_port_text(options.port)) apply_port_choice(session.line, *choice);
  if (options.baud) session.line.baud = *options.baud;
  if (options.parity) session.line.parity = *options.parity;
  if (options.warning_level) session.warning_level = *options.warning_level;
}
