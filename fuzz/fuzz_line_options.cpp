// The command line's --port, --baud and --parity texts reach the serial port:
// every text the command line's checks take must be one the port can be
// opened with, and every text they refuse gets a usage message. Each input goes to all
// three checks; libFuzzer hands it over in a block of exactly its size, so a
// read past the text is caught.
#include <termios.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "cli/line_options.h"
#include "cli/usage.h"
#include "link/com_port.h"
#include "link/com_port_posix.h"
#include "link/serial.h"
#include "session/port_choice.h"
#include "session/session.h"

namespace {

// The session always opens the line with one stop bit.
constexpr int kStopBits = 1;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// What the text reads as in decimal, capped just past the largest int.
long long decimal_value(std::string_view digits) {
  long long value = 0;
  for (const char c : digits) value = std::min<long long>(value * 10 + (c - '0'), LLONG_MAX / 100);
  return value;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A path the system opens as written: not empty and no NUL, where it would
// stop reading.
bool plain_path(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

void check_port(std::string_view text) {
  const std::optional<PortChoice> choice = parse_port_text(text);
  if (choice.has_value() != port_text_problem(text).empty()) __builtin_trap();
  if (!choice) return;

  const bool numbered = choice->device.empty();
  if (numbered) {
    if (choice->number < kLowestPortNumber || choice->number > kHighestPortNumber) __builtin_trap();
    // Only "n" or "COMn" with n in decimal name a numbered port.
    const std::string_view digits = all_digits(text) || text.size() <= 3 ? text : text.substr(3);
    if (!all_digits(digits) || decimal_value(digits) != choice->number) __builtin_trap();
    if (digits.size() != text.size() && !same_ignoring_case(text.substr(0, 3), "com")) __builtin_trap();
    if (!plain_path(stb_device_name(choice->number))) __builtin_trap();
  } else {
    // A device path goes to the port exactly as typed.
    if (choice->number != 0 || choice->device != text || !plain_path(choice->device)) __builtin_trap();
  }

  // What the line settings open afterwards is the port the text named.
  LineSettings line;
  line.port = numbered ? kHighestPortNumber + 1 - choice->number : choice->number;
  line.device = numbered ? "/dev/previous" : "";
  apply_port_choice(line, *choice);
  if (!port_choice_is_current(*choice, line)) __builtin_trap();
  const std::string opened = line.device.empty() ? stb_device_name(line.port) : line.device;
  if (!plain_path(opened)) __builtin_trap();
}

// What a validator of the command line makes of `text`: its message, and
// the text it hands on.
std::string validated(const CLI::Validator& validator, std::string& text) { return validator(text); }

void check_baud(std::string_view input) {
  // As the connecting commands set up --baud.
  static const CLI::Validator baud = whole_number("--baud", kLowestBaud, kHighestBaud);
  std::string text(input);
  const std::string problem = validated(baud, text);
  if (!problem.empty()) {
    if (problem.find("--baud") == std::string::npos) __builtin_trap();
    // Refused although plain decimal within the range: never.
    if (all_digits(input) && input.size() < 12 && input.front() != '0' &&
        decimal_value(input) >= static_cast<long long>(kLowestBaud) &&
        decimal_value(input) <= static_cast<long long>(kHighestBaud)) {
      __builtin_trap();
    }
    return;
  }
  // Taken: handed on in plain decimal within the port's rates, which the
  // session's int holds.
  if (!all_digits(text) || text.size() > 10 || (text.size() > 1 && text.front() == '0')) __builtin_trap();
  const long long rate = decimal_value(text);
  if (rate < static_cast<long long>(kLowestBaud) || rate > static_cast<long long>(kHighestBaud) || rate > INT_MAX) {
    __builtin_trap();
  }
  // A plain decimal text goes through as it was.
  if (all_digits(input) && input.front() != '0' && text != input) __builtin_trap();
}

void check_parity(std::string_view input) {
  // As the connecting commands set up --parity; the code comes from the name handed on.
  static const CLI::Validator parity = parity_flag();
  std::string text(input);
  const std::string problem = validated(parity, text);
  const bool named = std::any_of(std::begin(kParityNames), std::end(kParityNames),
                                 [&](std::string_view name) { return same_ignoring_case(input, name); });
  if (!problem.empty()) {
    if (named || problem.find("--parity") == std::string::npos) __builtin_trap();
    return;
  }
  if (!named) __builtin_trap();
  const std::optional<ParityCode> code = parity_from_name(text);
  if (!code || !is_parity_code(*code)) __builtin_trap();
  if (!same_ignoring_case(input, kParityNames[static_cast<std::size_t>(*code)])) __builtin_trap();
  // The port's own line settings take the code with the session's stop bits.
  termios settings{};
  if (!com_port_line_settings(settings, *code, kStopBits)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_port(text);
  check_baud(text);
  check_parity(text);
  return 0;
}
