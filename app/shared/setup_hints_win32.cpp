// The advice on a COM port that does not open, in Windows' terms.
#include <windows.h>

#include "app/shared/setup_hints_platform.h"

namespace {

constexpr char kDeviceManager[] =
    "Device Manager lists the serial ports under \"Ports (COM & LPT)\" with their numbers; an adapter that is "
    "missing there, or shown with a warning sign, needs its driver (the adapter maker's, for its chip).";

}  // namespace

// Windows answers a port that another program holds with "access denied":
// that is the busy port's advice.
std::string permission_hint(const std::string& device, const DeviceFacts&) { return busy_hint(FrontEnd::kCommandLine, device); }

std::string missing_hint(FrontEnd front_end, const std::string& device) {
  return "No such port: " + device + " is not present. Plug the adapter in and use the COM port Windows gave it. " +
         kDeviceManager + " " + where_to_find_ports(front_end);
}

std::string not_serial_hint(FrontEnd front_end, const std::string& device, const DeviceFacts&) {
  return "Not a serial port: " + device + " opens, but is no COM port. " + where_to_find_ports(front_end);
}

std::string busy_hint(FrontEnd front_end, const std::string& device) {
  std::string text = "Port busy: another program holds " + device +
                     " (a terminal program, the adapter maker's tool, another stbupgrade); close it and try again. "
                     "If no program holds it, unplug the adapter and plug it in again: its driver may still hold "
                     "the port.";
  if (front_end == FrontEnd::kCommandLine) text += std::string(" ") + kDeviceManager;
  return text;
}

bool is_permission_error(int error) { return error == ERROR_ACCESS_DENIED; }
bool is_missing_error(int error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_UNIT ||
         error == ERROR_DEV_NOT_EXIST;
}

// A COM port has no owner, group or mode to tell.
DeviceFacts gather_device_facts(const std::string&) { return {}; }
