/*
 * Sets and reads a terminal's speed, and checks what the driver made of a requested rate. Linux
 * passes the number itself through termios2; elsewhere the rate goes through the platform's speed
 * codes, looked up in a table except on Apple systems. line_speed_set_checked sits above both and
 * reaches the device only through the two function pointers it is given.
 */
#include "link/line_speed.h"

#if defined(__linux__)

// termios2 lives in the kernel's headers, which clash with <termios.h>;
// this file therefore includes only the kernel's view of the terminal.
#include <asm/termbits.h>
#include <sys/ioctl.h>

bool line_speed_apply(int fd, int baud) {
  if (baud <= 0) return false;
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) != 0) return false;
  // Clears the old rate code of both directions; the input code sits IBSHIFT bits above the output
  // one. BOTHER then makes the kernel take the rates from c_ispeed and c_ospeed.
  settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = static_cast<speed_t>(baud);
  settings.c_ospeed = static_cast<speed_t>(baud);
  return ioctl(fd, TCSETS2, &settings) == 0;
}

int line_speed_read(int fd) {
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) != 0) return -1;
  return static_cast<int>(settings.c_ospeed);
}

#else

#include <termios.h>

#if !defined(__APPLE__)
namespace {

struct RateCode {
  int baud;
  speed_t code;
};

constexpr RateCode kRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
};

}  // namespace
#endif

bool line_speed_apply(int fd, int baud) {
  struct termios settings {};
  if (tcgetattr(fd, &settings) != 0) return false;
#if defined(__APPLE__)
  // The BSD speed codes are the rates themselves.
  const speed_t code = static_cast<speed_t>(baud);
#else
  speed_t code = 0;
  for (const RateCode& rate : kRates) {
    if (rate.baud == baud) code = rate.code;
  }
  // Code 0 means that no table entry matched; the device keeps its settings.
  if (code == 0) return false;
#endif
  if (cfsetispeed(&settings, code) != 0 || cfsetospeed(&settings, code) != 0) return false;
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

int line_speed_read(int fd) {
  struct termios settings {};
  if (tcgetattr(fd, &settings) != 0) return -1;
  const speed_t code = cfgetospeed(&settings);
#if defined(__APPLE__)
  return static_cast<int>(code);
#else
  for (const RateCode& rate : kRates) {
    if (rate.code == code) return rate.baud;
  }
  return -1;
#endif
}

#endif

bool line_speed_set_checked(int fd, int baud, int& taken, const LineSpeedDriver& driver) {
  // Set before the first return, so that a refused rate leaves -1 and not the caller's old value.
  taken = -1;
  if (baud <= 0 || !driver.apply(fd, baud)) return false;
  taken = driver.read(fd);
  if (taken <= 0) return false;
  const long long difference = static_cast<long long>(taken) - baud;
  const long long magnitude = difference < 0 ? -difference : difference;
  // Compares in whole numbers, without division: at 115200 baud the limit is 230400, so a
  // difference of 2304 passes and 2305 fails. The 64-bit type keeps the products from overflowing.
  return magnitude * 100 <= static_cast<long long>(baud) * kLineSpeedTolerancePercent;
}
