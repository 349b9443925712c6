/*
 * Turns what a user types for a port into a device path or a port number, and words ports for
 * display. resolve_port_name looks up adapter names, by USB serial number or by vendor and product
 * ids, in the list of present ports it is given, and passes other text through. parse_port_text
 * splits text into number or path but knows no adapter names: it would take "0403:6001" for a
 * device path, so such names have to be resolved first. apply_port_choice and
 * port_choice_is_current then set the result on the line settings or compare it with them, a
 * device path taking precedence over a number.
 */
#include "session/port_choice.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace {

// Empty text does not count as digits. The unsigned char parameter matters, as std::isdigit is
// undefined for negative values.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool is_com_name(std::string_view text) {
  // The length test comes first because substr(3) throws on text shorter than three characters. At
  // least one digit must follow, so "COM" alone is no COM name.
  if (text.size() <= 3 || !all_digits(text.substr(3))) return false;
  return std::equal(text.begin(), text.begin() + 3, "com",
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

std::optional<int> port_number(std::string_view digits) {
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be consumed, and a number too long for the type is an error, not a wrapped
  // value. The range is checked before the cast to int.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value < static_cast<unsigned long long>(kLowestPortNumber) ||
      value > static_cast<unsigned long long>(kHighestPortNumber)) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// Must stay lower case: the comparison lowers only the typed text, which is how "USB:" matches as
// well.
constexpr std::string_view kUsbPrefix = "usb:";
constexpr std::size_t kMostHexDigits = 4;
constexpr char kFormsHint[] =
    "name an adapter as usb:SERIAL or VID:PID (hex, e.g. 0403:6001), as `stbupgrade ports` shows them";

bool starts_with_usb_prefix(std::string_view text) {
  if (text.size() < kUsbPrefix.size()) return false;
  return std::equal(kUsbPrefix.begin(), kUsbPrefix.end(), text.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::optional<std::uint16_t> hex_id(std::string_view digits) {
  // Four hex digits reach at most 0xFFFF, so the cast below loses nothing. "0x403" is refused,
  // because from_chars takes no prefix and stops at the x.
  if (digits.empty() || digits.size() > kMostHexDigits) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The text must contain a colon, which names_adapter has established for the caller. Without one,
// colon + 1 wraps to 0 and both halves would be the whole text. A second colon stays in the
// product half and makes it fail.
std::optional<UsbIds> parse_usb_ids(std::string_view text) {
  const std::size_t colon = text.find(':');
  const auto vendor = hex_id(text.substr(0, colon));
  const auto product = hex_id(text.substr(colon + 1));
  if (!vendor || !product) return std::nullopt;
  return UsbIds{*vendor, *product};
}

std::string last_path_part(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/dev/ttyUSB0 (0403:6001, serial A50285BI)": enough to tell adapters apart.
std::string identity_text(const SerialPortInfo& port) {
  std::string details;
  if (port.usb_ids) details = usb_ids_text(*port.usb_ids);
  if (!port.serial_number.empty()) details += (details.empty() ? "serial " : ", serial ") + port.serial_number;
  return details.empty() ? port.path : port.path + " (" + details + ")";
}

std::string present_ports_text(const std::vector<SerialPortInfo>& present) {
  if (present.empty()) return "No serial ports are present.";
  std::string text = "Ports present:";
  for (const SerialPortInfo& port : present) text += "\n  " + identity_text(port);
  return text;
}

std::string identities_of(const std::vector<const SerialPortInfo*>& ports) {
  std::string text;
  for (const SerialPortInfo* port : ports) text += (text.empty() ? "" : ", ") + identity_text(*port);
  return text;
}

// A refusal has no path, and its problem is followed by the ports present, so the user can pick a
// name that works.
PortLookup refused(const std::string& problem, const std::vector<SerialPortInfo>& present) {
  return PortLookup{{}, problem + "\n" + present_ports_text(present)};
}

// The one port that `matches` picks, or why there is none.
template <typename Match>
PortLookup pick_one(const std::string& what, const std::vector<SerialPortInfo>& present, Match matches) {
  // Points into `present`, which outlives this call; only the chosen path is copied out.
  std::vector<const SerialPortInfo*> found;
  for (const SerialPortInfo& port : present) {
    if (matches(port)) found.push_back(&port);
  }
  // Only a single match is accepted. Two adapters of the same model share their ids, so
  // "0403:6001" may find both; the refusal then lists them with their serial numbers rather than
  // taking the first.
  if (found.size() == 1) return PortLookup{found.front()->path, {}};
  if (found.empty()) return refused("No serial port has " + what + ".", present);
  return refused(std::to_string(found.size()) + " serial ports have " + what + ": " + identities_of(found) +
                     ". Name one by usb:SERIAL or by its device path.",
                 present);
}

}  // namespace

bool names_adapter(std::string_view text) {
  if (starts_with_usb_prefix(text)) return true;
  return text.find(':') != std::string_view::npos && text.find_first_of("/\\") == std::string_view::npos;
}

PortLookup resolve_port_name(std::string_view text, const std::vector<SerialPortInfo>& present) {
  if (!names_adapter(text)) return PortLookup{std::string(text), {}};
  const std::string name(text);
  // Tested before the ids, since "usb:..." contains a colon too. The prefix may be in either case,
  // but the serial number after it must match exactly.
  if (starts_with_usb_prefix(text)) {
    const std::string serial = name.substr(kUsbPrefix.size());
    if (serial.empty()) return refused("'" + name + "' names no serial number; " + kFormsHint + ".", present);
    return pick_one("the USB serial number " + serial, present,
                    [&serial](const SerialPortInfo& port) { return port.serial_number == serial; });
  }
  const std::optional<UsbIds> ids = parse_usb_ids(text);
  if (!ids) return refused("'" + name + "' is not a port name; " + kFormsHint + ".", present);
  // Compares optionals: `ids` holds a value here, so a port without USB ids never matches.
  return pick_one("the USB ids " + usb_ids_text(*ids), present,
                  [&ids](const SerialPortInfo& port) { return port.usb_ids == ids; });
}

// Pads each id to four lower-case hex digits, a form parse_usb_ids reads back. The nine characters
// and the NUL fit the buffer.
std::string usb_ids_text(const UsbIds& ids) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", static_cast<unsigned>(ids.vendor), static_cast<unsigned>(ids.product));
  return text;
}

std::string port_list_text(const SerialPortInfo& port) {
  std::string text = port.path;
  // The description is left out when it only repeats the path or its last part, such as "ttyUSB0"
  // for /dev/ttyUSB0.
  const bool says_more = !port.description.empty() && port.description != port.path &&
                         port.description != last_path_part(port.path);
  if (says_more) text += " - " + port.description;
  if (port.usb_ids) text += " (" + usb_ids_text(*port.usb_ids) + ")";
  return text;
}

std::optional<PortChoice> parse_port_text(std::string_view text) {
  // The system reads a path up to its first NUL: the rest would be dropped
  // without a word, and another device opened than the one named.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  const bool com_name = is_com_name(text);
  // Text that is neither a COM name nor all digits is kept as a device path, with number 0. "COM3"
  // and "3" both give number 3, and a number out of range is refused below instead of being tried
  // as a path.
  if (!com_name && !all_digits(text)) return PortChoice{0, std::string(text)};
  const auto number = port_number(com_name ? text.substr(3) : text);
  if (!number) return std::nullopt;
  return PortChoice{*number, {}};
}

void apply_port_choice(LineSettings& line, const PortChoice& choice) {
  // A device leaves line.port as it was. A number has to clear line.device, or the old device
  // would still take precedence.
  if (!choice.device.empty()) {
    line.device = choice.device;
    return;
  }
  line.port = choice.number;
  line.device.clear();
}

bool port_choice_is_current(const PortChoice& choice, const LineSettings& line) {
  // While the line has a device its port number is ignored, as it may be left from an earlier
  // choice. Number 0 means no number was chosen, so it does not match even a line whose port is 0.
  if (!line.device.empty()) return choice.device == line.device;
  return choice.device.empty() && choice.number != 0 && choice.number == line.port;
}
