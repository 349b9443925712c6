#pragma once
// The items of the Connect page's port list: the 32 "COM%d" ports, the
// serial devices present on this machine and devices the program adds itself
// (the demo's virtual box). Which port an item means is the session's rule
// (session/port_choice.h); only the items' texts and order are the wizard's.
#include <string>
#include <vector>

#include "link/port_discovery.h"
#include "session/port_choice.h"

constexpr int kComPortItems = 32;

// Where COM ports are the system's own names they lead, as they always did;
// elsewhere "COMn" is only a stand-in for /dev/ttyS<n-1>, so the devices
// actually present come first, then the COM items.
enum class PortOrder { kComFirst, kDevicesFirst };
#if defined(_WIN32)
constexpr PortOrder kSystemPortOrder = PortOrder::kComFirst;
#else
constexpr PortOrder kSystemPortOrder = PortOrder::kDevicesFirst;
#endif

struct PortItem {
  std::string text;
  PortChoice choice;
};

// Devices read "/dev/ttyUSB0 - FT232R USB UART (0403:6001)"; the devices
// present come before the added ones.
std::vector<PortItem> port_items(const std::vector<SerialPortInfo>& present, const std::vector<SerialPortInfo>& added,
                                 PortOrder order = kSystemPortOrder);
// The item that shows the line settings, -1 for none: the device item of
// the device when one is set, else COM item `port`.
int current_port_item(const std::vector<PortItem>& items, const LineSettings& line);

// The item the Connect page selects, -1 for none: the current item; a device
// set in the line settings that no item shows gets an item of its own, so
// the list never goes blank while that device is used; and where COM names
// are stand-ins, a COM port whose device is not present gives way to the
// first device that is, unless the settings named that port.
int choose_port_item(std::vector<PortItem>& items, const LineSettings& line, bool port_named,
                     PortOrder order = kSystemPortOrder);

// Devices the program adds to every port list (the demo's virtual box).
void port_items_add_device(const SerialPortInfo& device);
const std::vector<SerialPortInfo>& port_items_added_devices();
void port_items_clear_added_devices();
