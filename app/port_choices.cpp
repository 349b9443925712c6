#include "app/port_choices.h"

#include "session/context.h"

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

std::vector<PortChoice> port_choices(const std::vector<SerialPortInfo>& present,
                                     const std::vector<SerialPortInfo>& added) {
  std::vector<PortChoice> choices;
  for (int i = 1; i <= kComPortItems; ++i) choices.push_back({QStringLiteral("COM%1").arg(i), i, {}});
  for (const std::vector<SerialPortInfo>* list : {&present, &added}) {
    for (const SerialPortInfo& info : *list) {
      if (!info.path.empty()) choices.push_back({DeviceText(info), 0, info.path});
    }
  }
  return choices;
}

int port_choice_index(const std::vector<PortChoice>& choices, int port, const std::string& device) {
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const PortChoice& c = choices[i];
    const bool match = device.empty() ? (c.port_number != 0 && c.port_number == port) : c.device == device;
    if (match) return static_cast<int>(i);
  }
  return -1;
}

void apply_port_choice(const PortChoice& choice) {
  if (choice.port_number != 0) {
    line_port = choice.port_number;
    line_device.clear();
  } else {
    line_device = choice.device;
  }
}

void port_choices_add_device(const SerialPortInfo& device) { added_devices().push_back(device); }

const std::vector<SerialPortInfo>& port_choices_added_devices() { return added_devices(); }

void port_choices_clear_added_devices() { added_devices().clear(); }
