#pragma once
// Low-latency mode for serial ports. A USB-serial adapter hands received
// bytes over in USB packets: when its buffer fills or its latency timer runs
// out (16 ms on the most common chips). Every reply of the box would wait for
// that timer. On opening, the port asks the driver for low latency (the
// serial driver's low-latency flag and, where the driver has one, a 1 ms
// latency timer) and puts back what it found on closing.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

// What the system says about the device behind a path.
struct SerialAdapterInfo {
  std::string tty_name;  // "ttyUSB0"; empty when the path names no tty device
  bool usb = false;      // behind a USB-serial adapter
  std::string driver;    // the kernel driver ("ftdi_sio", "serial8250"); empty when none
};

// The driver settings the mode touches; the real one talks to the kernel
// (TIOCGSERIAL/TIOCSSERIAL and sysfs), tests put a fake in its place.
class SerialDriverControl {
 public:
  virtual ~SerialDriverControl() = default;
  virtual SerialAdapterInfo Describe(const std::string& device) = 0;
  // The driver's low-latency flag of an open descriptor; false when it cannot be had.
  virtual bool ReadLowLatencyFlag(int fd, bool* on) = 0;
  virtual bool WriteLowLatencyFlag(int fd, bool on) = 0;
  // The adapter's latency timer in ms; false when the driver has none or it cannot be had.
  virtual bool ReadLatencyTimer(const std::string& tty_name, std::uint32_t* ms) = 0;
  virtual bool WriteLatencyTimer(const std::string& tty_name, std::uint32_t ms) = 0;
  // Where a system keeps the latency settings out of the tool's reach: where
  // the user sets them instead. Empty where the tool can set them.
  virtual std::string LatencySetElsewhere() const { return {}; }
};

// A system without driver-level latency settings: describing a port is all
// it can do, every setting fails.
class NoLatencySettings : public SerialDriverControl {
 public:
  explicit NoLatencySettings(std::string set_elsewhere = {}) : set_elsewhere_(std::move(set_elsewhere)) {}
  bool ReadLowLatencyFlag(int, bool*) override { return false; }
  bool WriteLowLatencyFlag(int, bool) override { return false; }
  bool ReadLatencyTimer(const std::string&, std::uint32_t*) override { return false; }
  bool WriteLatencyTimer(const std::string&, std::uint32_t) override { return false; }
  std::string LatencySetElsewhere() const override { return set_elsewhere_; }

 private:
  std::string set_elsewhere_;
};

// The kernel's interface (Linux); elsewhere every call fails.
SerialDriverControl& system_serial_driver();

// Latency timer the mode asks for.
constexpr std::uint32_t kLowLatencyTimerMs = 1;
// What a USB adapter may hold bytes for when its timer cannot be read.
constexpr std::uint32_t kUnknownAdapterLatencyMs = 16;

struct LowLatencyState {
  bool engaged = false;          // a device was opened and looked at
  SerialAdapterInfo adapter;
  bool flag_on = false;          // the driver's low-latency flag is set
  bool has_timer = false;        // the driver has a latency timer ...
  std::uint32_t timer_ms = 0;    // ... set to this now
  bool low_latency = false;      // flag on, and the timer (if any) at its lowest
  std::string problem;           // why not, when not
  // How long received bytes may sit in the adapter.
  std::uint32_t adapter_latency_ms() const;
};

// What the device is: "USB adapter ftdi_sio", "serial port serial8250", or
// "pseudo-terminal or other device".
std::string adapter_text(const SerialAdapterInfo& adapter);
// One line of text: "USB adapter ftdi_sio, low latency on (latency timer 1 ms)".
std::string low_latency_description(const LowLatencyState& state);
// For a port list, without opening the device: what it is and its latency
// timer where the driver has one.
std::string adapter_summary(SerialDriverControl& driver, const std::string& device);

class LowLatencyMode {
 public:
  // level, then the text, like a link's log.
  using LogSink = std::function<void(unsigned level, const char* text)>;

  explicit LowLatencyMode(SerialDriverControl& driver = system_serial_driver()) : driver_(&driver) {}
  ~LowLatencyMode() { Restore(); }
  LowLatencyMode(const LowLatencyMode&) = delete;
  LowLatencyMode& operator=(const LowLatencyMode&) = delete;

  void UseDriver(SerialDriverControl& driver) { driver_ = &driver; }
  // Where the warning goes; without a sink it is dropped.
  void SetLogSink(LogSink sink) { log_sink_ = std::move(sink); }
  // Asks for low latency on an open descriptor of `device`. Never fails the
  // opening: where it cannot, it says so once per device (for as long as
  // this mode lives) at warning level.
  void Engage(int fd, const std::string& device);
  // Puts back what Engage changed; the descriptor must still be open.
  void Restore();
  const LowLatencyState& state() const { return state_; }

 private:
  void EngageFlag();
  void EngageTimer();
  void WarnOnce(const std::string& device);

  SerialDriverControl* driver_;
  LowLatencyState state_;
  int fd_ = -1;
  bool restore_flag_ = false;
  bool restore_timer_ = false;
  std::uint32_t saved_timer_ms_ = 0;
  LogSink log_sink_;
  std::set<std::string> warned_devices_;
};
