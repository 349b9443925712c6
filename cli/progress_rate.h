#pragma once
// How fast a step's bytes go and how long the rest will take at that speed,
// measured from the step's first progress value, so that the time before the
// data flows (preparing the image, the command) does not dilute it.
#include <chrono>
#include <cstdint>
#include <optional>

class ProgressRate {
 public:
  using Clock = std::chrono::steady_clock;

  // A new step: nothing measured yet.
  void Restart() { started_ = false; }
  // A progress value of the step, `done` bytes, seen at `now`.
  void Take(std::uint64_t done, Clock::time_point now = Clock::now());

  // Nothing until the step has run long enough to say.
  std::optional<std::uint64_t> bytes_per_second() const;
  // The time the rest of `total` takes at the measured speed.
  std::optional<std::uint64_t> seconds_left(std::uint64_t total) const;

 private:
  bool started_ = false;
  Clock::time_point start_;
  std::uint64_t start_bytes_ = 0;
  Clock::time_point last_;
  std::uint64_t last_bytes_ = 0;
};
