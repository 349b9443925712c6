#pragma once
// Why the last Open or OpenPath failed, so that the user learns more than
// "cannot connect": a port held by another program, a speed it cannot run.
enum class PortOpenError : int {
  kNone = 0,
  kCannotOpen,     // missing device, no permission (system_error tells which)
  kBusy,           // another program holds the device
  kLineSettings,   // the device refused parity, stop bits or raw mode
  kSpeed,          // the device does not run at the baud rate asked for
  kNotSerial,      // a regular file, a folder or a device that is no terminal
  // Network ports (link/network_port.h):
  kBadAddress,     // "socket://" or "rfc2217://" without a HOST:PORT that can be used
  kNoServer,       // no connection: refused, unreachable, timed out, unknown host
  kServerLine,     // the port server did not agree to the COM port option or the line settings
  kNotOffered,     // this build has no network ports
};

struct PortOpenFailure {
  PortOpenError error = PortOpenError::kNone;
  int system_error = 0;  // errno (GetLastError on Windows) of the failing call; 0 when none
  int speed_taken = 0;   // kSpeed: the rate the device reported, -1 when it reported none
};
