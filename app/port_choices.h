#pragma once
// The items of the Connect page's port list: the 32 "COM%d" ports, then the
// serial devices present on this machine, then devices the program adds
// itself (the demo's virtual box).
#include <QString>
#include <string>
#include <vector>

#include "link/port_discovery.h"

constexpr int kComPortItems = 32;

struct PortChoice {
  QString text;
  int port_number = 0;  // 1 to 32 for a COM item, 0 for a device
  std::string device;   // the device path of a device item
};

std::vector<PortChoice> port_choices(const std::vector<SerialPortInfo>& present,
                                     const std::vector<SerialPortInfo>& added);
// The item that shows the current line settings, -1 for none: the device
// item of `device` when one is set, else COM item `port`.
int port_choice_index(const std::vector<PortChoice>& choices, int port, const std::string& device);
// Stores a picked item in line_port / line_device.
void apply_port_choice(const PortChoice& choice);

// Devices the program adds to every port list (the demo's virtual box).
void port_choices_add_device(const SerialPortInfo& device);
const std::vector<SerialPortInfo>& port_choices_added_devices();
void port_choices_clear_added_devices();
