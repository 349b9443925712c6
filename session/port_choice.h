#pragma once
// Which serial port a name or a port-list item means, and how the choice is
// kept in a session's line settings. Both front ends follow this one rule.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/port_discovery.h"
#include "session/session.h"

// The port numbers a user may give ("COMn" or n) and the settings may hold.
constexpr int kLowestPortNumber = 1;
constexpr int kHighestPortNumber = 255;

struct PortChoice {
  int number = 0;       // the port number n of "COMn"; 0 for a device
  std::string device;   // the device path; empty for a numbered port
};

// A port as the user names it: "COMn" (any case) or a bare number n, both
// within the port numbers, or else a device path. Nothing for an empty text,
// a number out of range or a text holding a NUL byte.
std::optional<PortChoice> parse_port_text(std::string_view text);

// A numbered port clears the device, so that the number is what opens; a
// device path wins over the number, which stays for a later choice.
void apply_port_choice(LineSettings& line, const PortChoice& choice);

// Whether `choice` is the port the line settings open: the device when one is
// set, otherwise the numbered port.
bool port_choice_is_current(const PortChoice& choice, const LineSettings& line);

// --- Adapters named by what they are ---------------------------------------
//
// "usb:SERIAL" picks the USB adapter with that serial number, "VID:PID" (hex,
// 1 to 4 digits each, any case) the one adapter with those ids, so that a
// script keeps its port when the system renumbers the devices.

// Whether `text` is meant as such a name rather than a device path: it starts
// with "usb:" (any case), or holds a colon and no path separator. Says
// nothing about whether it is well formed.
bool names_adapter(std::string_view text);

struct PortLookup {
  std::string device;  // the path to open; empty when `problem` says why not
  std::string problem;
  bool ok() const { return problem.empty(); }
};

// The device a name means among the ports `present`. A text that names no
// adapter is a device or numbered port and passes unchanged. A malformed
// name, or one that no port or more than one port matches, gives a problem
// that lists the ports present.
PortLookup resolve_port_name(std::string_view text, const std::vector<SerialPortInfo>& present);

// "0403:6001": how ports are named by their ids.
std::string usb_ids_text(const UsbIds& ids);
// One line for a port list: "/dev/ttyUSB0 - FT232R USB UART (0403:6001)";
// the description only where it says more than the path.
std::string port_list_text(const SerialPortInfo& port);
