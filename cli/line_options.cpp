#include "cli/line_options.h"

#include <algorithm>
#include <cctype>

#include "cli/text_format.h"
#include "session/context.h"

namespace {

std::string lower_case(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::optional<int> port_number(std::string_view digits) {
  constexpr std::uint64_t kHighestPort = 255;
  if (!all_digits(digits)) return std::nullopt;
  const auto value = parse_unsigned(digits);
  if (!value || *value < 1 || *value > kHighestPort) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace

std::optional<PortChoice> parse_port_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  PortChoice choice;
  const bool com_name = text.size() > 3 && lower_case(text.substr(0, 3)) == "com" && all_digits(text.substr(3));
  if (com_name || all_digits(text)) {
    const auto number = port_number(com_name ? text.substr(3) : text);
    if (!number) return std::nullopt;
    choice.number = *number;
    return choice;
  }
  choice.device = std::string(text);
  return choice;
}

std::optional<int> parity_code_for(std::string_view name) {
  static constexpr std::string_view kNames[] = {"none", "odd", "even", "mark", "space"};
  const std::string wanted = lower_case(name);
  for (int code = 0; code < static_cast<int>(std::size(kNames)); ++code) {
    if (kNames[code] == wanted) return code;
  }
  return std::nullopt;
}

void apply_line_options(const LineOptions& options) {
  if (const auto choice = parse_port_text(options.port)) {
    if (!choice->device.empty()) {
      line_device = choice->device;
    } else {
      line_port = choice->number;
      line_device.clear();
    }
  }
  if (options.baud) line_baud = *options.baud;
  if (options.parity) line_parity = *options.parity;
  if (options.warning_level) get_context()->warning_level = *options.warning_level;
}
