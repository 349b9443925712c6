#pragma once
// The table `stbupgrade ports` prints: one line per port with its USB ids,
// serial number, description and what the driver says about the adapter.
#include <functional>
#include <string>
#include <vector>

#include "link/low_latency.h"
#include "link/port_discovery.h"

// What the system says about the adapter behind a device path (its driver
// and latency timer); the real one asks the kernel, tests give their own.
using AdapterSummary = std::function<std::string(const std::string& path)>;

// The adapter column from what `driver` says about the device. The kernel's
// serial core puts its own bus driver ("port") between a built-in port and
// its real driver; that name tells nothing and is left out ("serial port",
// never "serial port port").
std::string listed_adapter(SerialDriverControl& driver, const std::string& path);

// A header line and one aligned line per port; a sentence when there is none.
std::string port_listing_text(const std::vector<SerialPortInfo>& ports, const AdapterSummary& adapter_of);

// The line `ports` ends with: how a serial port behind a port server on the
// network is named.
std::string port_server_hint();
