#pragma once
// The termios side of CComPort, open to tests: a pseudo-terminal forces
// some of these flags, so they are checked here as well as on a device.
#include <termios.h>

// Turns `settings` into a raw 8-bit line with the given parity code
// (none, odd, even, mark, space) and stop bits (1, else two), no flow
// control, parity checking exactly when parity is on; every other flag off.
// False for a parity code the platform cannot give.
bool com_port_line_settings(termios& settings, int parity, int stop_bits);
