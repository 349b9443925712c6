#include "app/port_choices.h"

namespace {

std::vector<SerialPortInfo>& added_devices() {
  static std::vector<SerialPortInfo> devices;
  return devices;
}

QString DeviceText(const SerialPortInfo& info) {
  const QString path = QString::fromStdString(info.path);
  if (info.description.empty() || info.description == info.path) return path;
  return QStringLiteral("%1 (%2)").arg(QString::fromStdString(info.description), path);
}

}  // namespace

std::vector<PortItem> port_items(const std::vector<SerialPortInfo>& present, const std::vector<SerialPortInfo>& added) {
  std::vector<PortItem> items;
  for (int i = 1; i <= kComPortItems; ++i) items.push_back({QStringLiteral("COM%1").arg(i), PortChoice{i, {}}});
  for (const std::vector<SerialPortInfo>* list : {&present, &added}) {
    for (const SerialPortInfo& info : *list) {
      if (!info.path.empty()) items.push_back({DeviceText(info), PortChoice{0, info.path}});
    }
  }
  return items;
}

int current_port_item(const std::vector<PortItem>& items, const LineSettings& line) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (port_choice_is_current(items[i].choice, line)) return static_cast<int>(i);
  }
  return -1;
}

void port_items_add_device(const SerialPortInfo& device) { added_devices().push_back(device); }

const std::vector<SerialPortInfo>& port_items_added_devices() { return added_devices(); }

void port_items_clear_added_devices() { added_devices().clear(); }
