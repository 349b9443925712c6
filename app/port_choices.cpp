/*
 * Builds the port list and picks the item to select in it. Port number 0 marks a device item, and
 * the functions here rely on that to tell devices from COM items. Devices added by the program
 * live in one list shared by the whole process.
 */
#include "app/port_choices.h"

#include "link/serial.h"

namespace {

std::vector<SerialPortInfo>& added_devices() {
  static std::vector<SerialPortInfo> devices;
  return devices;
}

void AddComItems(std::vector<PortItem>& items) {
  for (int i = 1; i <= kComPortItems; ++i) items.push_back({"COM" + std::to_string(i), PortChoice{i, {}}});
}

void AddDeviceItems(std::vector<PortItem>& items, const std::vector<SerialPortInfo>& devices) {
  for (const SerialPortInfo& info : devices) {
    // A device without a path could not be opened by name, so it gets no item.
    if (!info.path.empty()) items.push_back({port_list_text(info), PortChoice{0, info.path}});
  }
}

}  // namespace

std::vector<PortItem> port_items(const std::vector<SerialPortInfo>& present, const std::vector<SerialPortInfo>& added,
                                  PortOrder order) {
  std::vector<PortItem> items;
  if (order == PortOrder::kComFirst) AddComItems(items);
  AddDeviceItems(items, present);
  AddDeviceItems(items, added);
  if (order == PortOrder::kDevicesFirst) AddComItems(items);
  return items;
}

int current_port_item(const std::vector<PortItem>& items, const LineSettings& line) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (port_choice_is_current(items[i].choice, line)) return static_cast<int>(i);
  }
  return -1;
}

int choose_port_item(std::vector<PortItem>& items, const LineSettings& line, bool port_named, PortOrder order) {
  const int current = current_port_item(items, line);
  int first_device = -1;
  // Where a new device item would go if the list has none: after 32 COM items that is index 32,
  // with devices leading it is 0. The loop moves it to just past the last device found.
  int after_devices = order == PortOrder::kComFirst ? static_cast<int>(items.size()) : 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].choice.number != 0) continue;
    if (first_device < 0) first_device = static_cast<int>(i);
    after_devices = static_cast<int>(i) + 1;
  }
  if (current < 0) {
    if (line.device.empty()) return -1;
    // The insertion shifts later items, so indexes taken earlier no longer hold; only the new
    // item's own index is returned.
    items.insert(items.begin() + after_devices, PortItem{line.device, PortChoice{0, line.device}});
    return after_devices;
  }
  const PortChoice& choice = items[static_cast<std::size_t>(current)].choice;
  if (port_named || order != PortOrder::kDevicesFirst || choice.number == 0 || first_device < 0) return current;
  // The COM item stays selected if its device is listed. With COM1 set and only /dev/ttyUSB0
  // listed, nothing matches and index 0, the first device, is returned.
  const std::string stands_for = stb_device_name(choice.number);
  for (const PortItem& item : items) {
    if (item.choice.number == 0 && item.choice.device == stands_for) return current;
  }
  return first_device;
}

void port_items_add_device(const SerialPortInfo& device) { added_devices().push_back(device); }

// Refers to the shared list itself, so later additions show through it; lists already built by
// port_items hold copies and do not change.
const std::vector<SerialPortInfo>& port_items_added_devices() { return added_devices(); }

void port_items_clear_added_devices() { added_devices().clear(); }
