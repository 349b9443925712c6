// The kernel's side of low-latency mode: the serial driver's flag through
// TIOCGSERIAL/TIOCSSERIAL, the adapter's latency timer and identity in sysfs.
#include "link/low_latency.h"

#if defined(__linux__)

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace {

const std::string kSysClassTty = "/sys/class/tty/";

// Follows symbolic links to the real path; empty when the path does not exist or cannot be
// resolved.
std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

std::string last_component(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string latency_timer_path(const std::string& tty_name) {
  return kSysClassTty + tty_name + "/device/latency_timer";
}

class LinuxSerialDriver : public SerialDriverControl {
 public:
  SerialAdapterInfo Describe(const std::string& device) override {
    SerialAdapterInfo info;
    // A link such as /dev/serial/by-id/... is followed to /dev/ttyUSB0, since sysfs knows the port
    // only as ttyUSB0. A path that does not resolve is empty and fails the next test too.
    const std::string node = resolved(device);
    if (node.rfind("/dev/", 0) != 0) return info;
    const std::string name = last_component(node);
    const std::string device_dir = resolved(kSysClassTty + name + "/device");
    // A pseudo-terminal has a tty entry but no device behind it.
    if (device_dir.empty()) return info;
    info.tty_name = name;
    // The resolved sysfs path runs through every parent device, so a USB adapter shows a part such
    // as /usb1/ in it.
    info.usb = device_dir.find("/usb") != std::string::npos;
    // The driver entry is a link whose target is named after the driver; without it the name stays
    // empty.
    info.driver = last_component(resolved(kSysClassTty + name + "/device/driver"));
    return info;
  }

  bool ReadLowLatencyFlag(int fd, bool* on) override {
    serial_struct settings{};
    if (::ioctl(fd, TIOCGSERIAL, &settings) != 0) return false;
    *on = (settings.flags & ASYNC_LOW_LATENCY) != 0;
    return true;
  }

  bool WriteLowLatencyFlag(int fd, bool on) override {
    serial_struct settings{};
    // TIOCSSERIAL writes the whole structure, so the present settings are read first and only the
    // one flag changes.
    if (::ioctl(fd, TIOCGSERIAL, &settings) != 0) return false;
    if (on) {
      settings.flags |= ASYNC_LOW_LATENCY;
    } else {
      settings.flags &= ~ASYNC_LOW_LATENCY;
    }
    return ::ioctl(fd, TIOCSSERIAL, &settings) == 0;
  }

  bool ReadLatencyTimer(const std::string& tty_name, std::uint32_t* ms) override {
    std::ifstream file(latency_timer_path(tty_name));
    unsigned long value = 0;
    // Fails when the file is missing, as with drivers that have no such timer, or holds no number;
    // `ms` is then left alone.
    if (!(file >> value)) return false;
    *ms = static_cast<std::uint32_t>(value);
    return true;
  }

  bool WriteLatencyTimer(const std::string& tty_name, std::uint32_t ms) override {
    std::ofstream file(latency_timer_path(tty_name));
    if (!file) return false;
    file << ms << '\n';
    // The text sits in the stream's buffer until flushed; a refusal by the kernel shows only then,
    // so the state is tested afterwards.
    file.flush();
    return static_cast<bool>(file);
  }
};

}  // namespace

SerialDriverControl& system_serial_driver() {
  // Built on the first call and shared by all callers; it holds no data of its own.
  static LinuxSerialDriver driver;
  return driver;
}

#else

namespace {

class NoSerialDriver : public NoLatencySettings {
 public:
  // Other systems get an empty description, whatever the device.
  SerialAdapterInfo Describe(const std::string&) override { return {}; }
};

}  // namespace

SerialDriverControl& system_serial_driver() {
  static NoSerialDriver driver;
  return driver;
}

#endif
