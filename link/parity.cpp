/*
 * Converts parity codes to names and back through the one table kParityNames, whose index is the
 * code.
 */
#include "link/parity.h"

#include <cctype>
#include <cstddef>

std::string parity_name(int code) {
  if (!is_parity_code(code)) return std::to_string(code);
  return std::string(kParityNames[static_cast<std::size_t>(code)]);
}

std::optional<ParityCode> parity_from_name(std::string_view name) {
  for (std::size_t code = 0; code < kParityNames.size(); ++code) {
    const std::string_view known = kParityNames[code];
    if (known.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      // Only the caller's letter is lowered, so the table must stay in lower case; "Even" gives 2.
      same = std::tolower(static_cast<unsigned char>(name[i])) == known[i];
    }
    if (same) return static_cast<ParityCode>(code);
  }
  return std::nullopt;
}
