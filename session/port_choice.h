#pragma once
// Which serial port a name or a port-list item means, and how the choice is
// kept in a session's line settings. Both front ends follow this one rule.
#include <optional>
#include <string>
#include <string_view>

#include "session/session.h"

// The port numbers a user may give ("COMn" or n) and the settings may hold.
constexpr int kLowestPortNumber = 1;
constexpr int kHighestPortNumber = 255;

struct PortChoice {
  int number = 0;       // the port number n of "COMn"; 0 for a device
  std::string device;   // the device path; empty for a numbered port
};

// A port as the user names it: "COMn" (any case) or a bare number n, both
// within the port numbers, or else a device path. Nothing for an empty text
// or a number out of range.
std::optional<PortChoice> parse_port_text(std::string_view text);

// A numbered port clears the device, so that the number is what opens; a
// device path wins over the number, which stays for a later choice.
void apply_port_choice(LineSettings& line, const PortChoice& choice);

// Whether `choice` is the port the line settings open: the device when one is
// set, otherwise the numbered port.
bool port_choice_is_current(const PortChoice& choice, const LineSettings& line);
