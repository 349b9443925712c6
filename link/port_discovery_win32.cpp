// The COM ports of a Windows machine from SetupAPI: every present device of
// the Ports class with a PortName "COMn", its friendly name, and for USB
// adapters the ids and serial number from its (or its parent's) instance id.
#include <windows.h>
// After windows.h:
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "link/port_discovery.h"

namespace {

// Owns the device list SetupAPI hands out.
class DeviceList {
 public:
  DeviceList() : set_(SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT)) {}
  ~DeviceList() {
    if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  HDEVINFO get() const { return set_; }

 private:
  HDEVINFO set_;
};

std::string registry_text(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  char buffer[512];
  DWORD type = 0;
  DWORD size = 0;
  if (SetupDiGetDeviceRegistryPropertyA(set, &device, property, &type, reinterpret_cast<BYTE*>(buffer),
                                        sizeof buffer - 1, &size) == FALSE ||
      type != REG_SZ) {
    return "";
  }
  buffer[size < sizeof buffer ? size : sizeof buffer - 1] = '\0';
  return buffer;
}

std::string port_name(HDEVINFO set, SP_DEVINFO_DATA& device) {
  const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return "";
  char buffer[64];
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  const LONG result = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return "";
  buffer[size < sizeof buffer ? size : sizeof buffer - 1] = '\0';
  return buffer;
}

std::string instance_id_of(DEVINST instance) {
  char buffer[MAX_DEVICE_ID_LEN + 1];
  if (CM_Get_Device_IDA(instance, buffer, sizeof buffer, 0) != CR_SUCCESS) return "";
  return buffer;
}

// One interface of a composite device (a CDC adapter: "USB\VID..&MI_00\..")
// carries no serial number of its own; its parent, the device, does.
std::optional<UsbIdentity> usb_identity(DEVINST instance) {
  std::optional<UsbIdentity> identity = usb_identity_from_instance_id(instance_id_of(instance));
  if (!identity || !identity->serial_number.empty()) return identity;
  DEVINST parent = 0;
  if (CM_Get_Parent(&parent, instance, 0) != CR_SUCCESS) return identity;
  const std::optional<UsbIdentity> device = usb_identity_from_instance_id(instance_id_of(parent));
  if (device && device->ids == identity->ids && !device->serial_number.empty()) return device;
  return identity;
}

// Every DOS device name "COMn": ports whose driver registered no device
// of the Ports class (some virtual ports, Wine's mapped ones) are there too.
std::vector<std::string> dos_com_names() {
  std::vector<char> buffer(1 << 16);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = QueryDosDeviceA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length != 0) break;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    buffer.assign(buffer.size() * 4, '\0');
  }
  std::vector<std::string> names;
  for (const char* name = buffer.data(); *name != '\0'; name += std::strlen(name) + 1) {
    const std::string text = name;
    if (text.size() > 3 && (text.rfind("COM", 0) == 0 || text.rfind("com", 0) == 0) &&
        text.find_first_not_of("0123456789", 3) == std::string::npos) {
      names.push_back("COM" + text.substr(3));
    }
  }
  return names;
}

std::string dos_target(const std::string& name) {
  char buffer[512];
  if (QueryDosDeviceA(name.c_str(), buffer, sizeof buffer) == 0) return "";
  return buffer;
}

}  // namespace

std::vector<SerialPortInfo> platform_serial_ports() {
  std::vector<SerialPortInfo> found;
  const DeviceList list;
  if (list.get() == INVALID_HANDLE_VALUE) return found;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (SetupDiEnumDeviceInfo(list.get(), index, &device) == FALSE) break;
    const std::string name = port_name(list.get(), device);
    if (name.rfind("COM", 0) != 0) continue;  // printer ports are of the class too
    SerialPortInfo info;
    info.path = name;
    info.description = registry_text(list.get(), device, SPDRP_FRIENDLYNAME);
    if (info.description.empty()) info.description = registry_text(list.get(), device, SPDRP_DEVICEDESC);
    if (const std::optional<UsbIdentity> identity = usb_identity(device.DevInst)) {
      info.usb_ids = identity->ids;
      info.serial_number = identity->serial_number;
      info.manufacturer = registry_text(list.get(), device, SPDRP_MFG);
      info.product = registry_text(list.get(), device, SPDRP_DEVICEDESC);
    }
    found.push_back(std::move(info));
  }
  for (const std::string& name : dos_com_names()) {
    const bool listed = std::any_of(found.begin(), found.end(), [&name](const SerialPortInfo& port) { return port.path == name; });
    if (listed) continue;
    SerialPortInfo info;
    info.path = name;
    info.description = dos_target(name);
    found.push_back(std::move(info));
  }
  return found;
}
