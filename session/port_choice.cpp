#include "session/port_choice.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool is_com_name(std::string_view text) {
  if (text.size() <= 3 || !all_digits(text.substr(3))) return false;
  return std::equal(text.begin(), text.begin() + 3, "com",
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

std::optional<int> port_number(std::string_view digits) {
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value < static_cast<unsigned long long>(kLowestPortNumber) ||
      value > static_cast<unsigned long long>(kHighestPortNumber)) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

}  // namespace

std::optional<PortChoice> parse_port_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const bool com_name = is_com_name(text);
  if (!com_name && !all_digits(text)) return PortChoice{0, std::string(text)};
  const auto number = port_number(com_name ? text.substr(3) : text);
  if (!number) return std::nullopt;
  return PortChoice{*number, {}};
}

void apply_port_choice(LineSettings& line, const PortChoice& choice) {
  if (!choice.device.empty()) {
    line.device = choice.device;
    return;
  }
  line.port = choice.number;
  line.device.clear();
}

bool port_choice_is_current(const PortChoice& choice, const LineSettings& line) {
  if (!line.device.empty()) return choice.device == line.device;
  return choice.device.empty() && choice.number != 0 && choice.number == line.port;
}
