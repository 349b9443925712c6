/*
 * Words the reason a port did not open as one sentence, chosen by the failure's error kind and
 * filled with the port name and, where the case uses them, the speed or the system's own error
 * text.
 */
#include "session/failure_detail.h"

#include "session/system_error_text.h"

namespace {

// A tail that goes before the sentence's full stop. Error 0 means the system gave no cause, so the
// sentence closes without one: "Cannot open the port COM3."
std::string system_text(int error) { return error != 0 ? ": " + system_error_text(error) : std::string(); }

}  // namespace

std::string port_open_problem(const std::string& port, int baud, const PortOpenFailure& failure) {
  switch (failure.error) {
    case PortOpenError::kNone:
      return "";
    case PortOpenError::kBusy:
      return "Port busy: " + port + " is in use by another program.";
    case PortOpenError::kCannotOpen:
      return "Cannot open the port " + port + system_text(failure.system_error) + ".";
    case PortOpenError::kNotSerial:
      return "The device " + port + " is not a serial port.";
    case PortOpenError::kLineSettings:
      return "The port " + port + " refused the line settings" + system_text(failure.system_error) + ".";
    case PortOpenError::kSpeed:
      // A positive speed_taken is the rate offered instead: baud 250000 with speed_taken 230400
      // ends in "cannot run at 250000 baud (it offered 230400)."
      if (failure.speed_taken > 0) {
        return "The port " + port + " cannot run at " + std::to_string(baud) + " baud (it offered " +
               std::to_string(failure.speed_taken) + ").";
      }
      return "The port " + port + " cannot run at " + std::to_string(baud) + " baud.";
    case PortOpenError::kBadAddress:
      return "The network port " + port + " is not of the form socket://HOST:PORT or rfc2217://HOST:PORT.";
    case PortOpenError::kNoServer:
      return "Cannot reach the port server " + port + system_text(failure.system_error) + ".";
    case PortOpenError::kNotOffered:
      return "Ports such as " + port + " are not offered on this system yet; use socket://HOST:PORT or a COM port.";
    case PortOpenError::kServerLine:
      return "The port server " + port + " did not take the line settings (" + std::to_string(baud) +
             " baud) through RFC 2217; is its accepter telnet(rfc2217)?";
  }
  return "";
}
