#pragma once
// The advice on a port that does not open, one file per platform: Linux
// speaks of device nodes, groups and udev; Windows of COM ports, Device
// Manager and the adapter's driver.
#include <string>

#include "app/shared/setup_hints.h"

// "Run 'stbupgrade ports' ..." or the wizard's own words.
std::string where_to_find_ports(FrontEnd front_end);

std::string permission_hint(const std::string& device, const DeviceFacts& facts);
std::string missing_hint(FrontEnd front_end, const std::string& device);
std::string not_serial_hint(FrontEnd front_end, const std::string& device, const DeviceFacts& facts);
std::string busy_hint(FrontEnd front_end, const std::string& device);
// The system's error numbers (errno; GetLastError on Windows) for each kind.
bool is_permission_error(int error);
bool is_missing_error(int error);
