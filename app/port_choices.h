#pragma once
// The items of the Connect page's port list: the 32 "COM%d" ports, then the
// serial devices present on this machine, then devices the program adds
// itself (the demo's virtual box). Which port an item means is the session's
// rule (session/port_choice.h); only the items' texts are the wizard's.
#include <QString>
#include <vector>

#include "link/port_discovery.h"
#include "session/port_choice.h"

constexpr int kComPortItems = 32;

struct PortItem {
  QString text;
  PortChoice choice;
};

std::vector<PortItem> port_items(const std::vector<SerialPortInfo>& present, const std::vector<SerialPortInfo>& added);
// The item that shows the line settings, -1 for none: the device item of
// the device when one is set, else COM item `port`.
int current_port_item(const std::vector<PortItem>& items, const LineSettings& line);

// Devices the program adds to every port list (the demo's virtual box).
void port_items_add_device(const SerialPortInfo& device);
const std::vector<SerialPortInfo>& port_items_added_devices();
void port_items_clear_added_devices();
