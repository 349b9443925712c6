/*
 * Copies a terminal's settings into the snapshot's byte buffer and writes them back on request.
 * The preprocessor picks the settings type and its two calls, termios2 ioctls on Linux and
 * tcgetattr/tcsetattr elsewhere, so Take and Restore are the same code on both. Restore works only
 * after a Take that succeeded.
 */
#include "link/line_snapshot.h"

#include <cstring>

#if defined(__linux__)
// The kernel's view only, as in line_speed_posix.cpp.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace {
using Settings = struct termios2;
bool read_settings(int fd, Settings& settings) { return ioctl(fd, TCGETS2, &settings) == 0; }
bool write_settings(int fd, const Settings& settings) { return ioctl(fd, TCSETS2, &settings) == 0; }
}  // namespace

#else
#include <termios.h>

namespace {
using Settings = struct termios;
bool read_settings(int fd, Settings& settings) { return tcgetattr(fd, &settings) == 0; }
bool write_settings(int fd, const Settings& settings) { return tcsetattr(fd, TCSANOW, &settings) == 0; }
}  // namespace
#endif

static_assert(sizeof(Settings) <= LineSnapshot::kCapacity, "the snapshot must hold the platform's settings");

bool LineSnapshot::Take(int fd) {
  Settings settings{};
  taken_ = read_settings(fd, settings);
  // A failed read leaves any older bytes in place, but taken_ is then false, so Restore won't
  // write them.
  if (taken_) std::memcpy(bytes_, &settings, sizeof settings);
  return taken_;
}

bool LineSnapshot::Restore(int fd) const {
  if (!taken_) return false;
  Settings settings{};
  std::memcpy(&settings, bytes_, sizeof settings);
  return write_settings(fd, settings);
}
