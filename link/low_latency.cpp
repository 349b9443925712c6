/*
 * Switches an open serial port to low latency, records the outcome for reports and undoes its own
 * changes afterwards. Engage restores the previous port, fills a fresh state, tries the driver
 * flag and then the latency timer, and judges the result from both. The restore marks are set only
 * after a successful write, so a setting that was already right is left alone. The text helpers
 * turn that state, or a direct driver query, into report lines.
 */
#include "link/low_latency.h"

#include <cstdio>

namespace {

constexpr unsigned kWarningLogLevel = 1;
constexpr int kWarningTextSize = 1024;

}  // namespace

// A known timer wins. Without one, a USB adapter counts as 16 ms even when its flag is on, and
// other devices count as 0.
std::uint32_t LowLatencyState::adapter_latency_ms() const {
  if (has_timer) return timer_ms;
  return adapter.usb ? kUnknownAdapterLatencyMs : 0;
}

std::string adapter_text(const SerialAdapterInfo& adapter) {
  if (adapter.tty_name.empty()) return "pseudo-terminal or other device";
  std::string text = adapter.usb ? "USB adapter" : "serial port";
  if (!adapter.driver.empty()) text += " " + adapter.driver;
  return text;
}

std::string low_latency_description(const LowLatencyState& state) {
  if (!state.engaged) return "not opened";
  std::string text = adapter_text(state.adapter);
  text += state.low_latency ? ", low latency on" : ", low latency off";
  if (state.has_timer) text += " (latency timer " + std::to_string(state.timer_ms) + " ms)";
  if (!state.low_latency && !state.problem.empty()) text += ": " + state.problem;
  return text;
}

std::string adapter_summary(SerialDriverControl& driver, const std::string& device) {
  const SerialAdapterInfo adapter = driver.Describe(device);
  std::string text = adapter_text(adapter);
  std::uint32_t timer_ms = 0;
  if (!adapter.tty_name.empty() && driver.ReadLatencyTimer(adapter.tty_name, &timer_ms)) {
    text += ", latency timer " + std::to_string(timer_ms) + " ms";
  }
  return text;
}

void LowLatencyMode::Engage(int fd, const std::string& device) {
  // Must run before the state is replaced: undoing the timer needs the old tty name, and undoing
  // the flag needs the old descriptor.
  Restore();
  state_ = LowLatencyState{};
  state_.engaged = true;
  state_.adapter = driver_->Describe(device);
  fd_ = fd;
  if (const std::string elsewhere = driver_->LatencySetElsewhere(); !elsewhere.empty()) {
    // Nothing for the tool to turn: a port that is no USB adapter holds no
    // bytes back; an adapter's timer is the user's to lower.
    state_.low_latency = !state_.adapter.usb;
    // No timer is read on this path, so a USB adapter is reported with the assumed 16 ms.
    if (!state_.low_latency) {
      state_.problem = elsewhere;
      WarnOnce(device);
    }
    return;
  }
  EngageFlag();
  EngageTimer();
  // Without a timer the flag alone decides. With one, both must be right: flag on but timer stuck
  // at 16 ms still counts as off.
  state_.low_latency = state_.flag_on && (!state_.has_timer || state_.timer_ms <= kLowLatencyTimerMs);
  if (!state_.low_latency) WarnOnce(device);
}

void LowLatencyMode::EngageFlag() {
  bool was_on = false;
  if (!driver_->ReadLowLatencyFlag(fd_, &was_on)) {
    state_.problem = "the driver has no low-latency setting";
    return;
  }
  // restore_flag_ stays false here, so Restore won't clear a flag that was on before the port was
  // opened.
  if (was_on) {
    state_.flag_on = true;
    return;
  }
  if (!driver_->WriteLowLatencyFlag(fd_, true)) {
    state_.problem = "the driver refused the low-latency flag";
    return;
  }
  state_.flag_on = true;
  restore_flag_ = true;
}

void LowLatencyMode::EngageTimer() {
  const std::string& tty = state_.adapter.tty_name;
  std::uint32_t found = 0;
  if (tty.empty() || !driver_->ReadLatencyTimer(tty, &found)) return;
  state_.has_timer = true;
  state_.timer_ms = found;
  if (found <= kLowLatencyTimerMs) return;
  if (!driver_->WriteLatencyTimer(tty, kLowLatencyTimerMs)) {
    // The first reason is kept, so a flag problem isn't replaced by the timer's.
    if (state_.problem.empty()) state_.problem = "no permission to set the latency timer";
    return;
  }
  // If 16 ms was found, the state now shows 1 while saved_timer_ms_ holds 16 for Restore to write
  // back.
  state_.timer_ms = kLowLatencyTimerMs;
  restore_timer_ = true;
  saved_timer_ms_ = found;
}

// The state stays as it was while the port was open, for reports after the run.
void LowLatencyMode::Restore() {
  // Each mark is cleared once used, so a second call, such as the destructor's, writes nothing.
  if (restore_timer_) {
    driver_->WriteLatencyTimer(state_.adapter.tty_name, saved_timer_ms_);
    restore_timer_ = false;
  }
  if (restore_flag_) {
    driver_->WriteLowLatencyFlag(fd_, false);
    restore_flag_ = false;
  }
  fd_ = -1;
}

// Once per device however often the port is opened.
void LowLatencyMode::WarnOnce(const std::string& device) {
  // The insert comes before the sink test, so a warning dropped for want of a sink still uses up
  // the device's only one.
  if (!warned_devices_.insert(device).second || !log_sink_) return;
  char text[kWarningTextSize];
  std::snprintf(text, sizeof text, "\r\n->Warning:No low latency on %s (%s); replies may come late.", device.c_str(),
                state_.problem.c_str());
  log_sink_(kWarningLogLevel, text);
}
