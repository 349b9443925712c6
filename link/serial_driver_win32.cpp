// Windows has no driver-level low-latency switch to turn (an adapter's
// latency timer is a driver property set in Device Manager); what the tool
// can say is whether a COM port sits behind a USB adapter, from SetupAPI.
#include <algorithm>
#include <cctype>

#include "link/low_latency.h"
#include "link/port_discovery.h"

namespace {

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// "COM3" from "COM3", "\\.\COM3" or "com3".
std::string com_name(const std::string& device) {
  const std::string name = upper(device);
  const std::size_t at = name.rfind("COM");
  return at == std::string::npos ? std::string() : name.substr(at);
}

class WindowsSerialDriver : public NoLatencySettings {
 public:
  WindowsSerialDriver()
      : NoLatencySettings("its latency timer is set in Device Manager: the port's Properties, Port Settings, "
                          "Advanced, Latency Timer (1 ms)") {}
  SerialAdapterInfo Describe(const std::string& device) override {
    SerialAdapterInfo info;
    const std::string wanted = com_name(device);
    if (wanted.empty()) return info;
    for (const SerialPortInfo& port : platform_serial_ports()) {
      if (com_name(port.path) != wanted) continue;
      info.tty_name = wanted;
      info.usb = port.usb_ids.has_value();
      break;
    }
    return info;
  }
};

}  // namespace

SerialDriverControl& system_serial_driver() {
  static WindowsSerialDriver driver;
  return driver;
}
