/*
 * Averages a step's speed from its first progress value to its latest and derives the time left.
 */
#include "cli/progress_rate.h"

namespace {

// A rate over a shorter time says nothing.
constexpr std::chrono::milliseconds kShortestMeasure{200};

}  // namespace

void ProgressRate::Take(std::uint64_t done, Clock::time_point now) {
  // A count below the starting one cannot continue the same measure, so it becomes a new start.
  if (!started_ || done < start_bytes_) {
    started_ = true;
    start_ = now;
    start_bytes_ = done;
  }
  last_ = now;
  last_bytes_ = done;
}

std::optional<std::uint64_t> ProgressRate::bytes_per_second() const {
  // Also keeps the subtraction and division below valid.
  if (!started_ || last_ - start_ < kShortestMeasure || last_bytes_ <= start_bytes_) return std::nullopt;
  const double seconds = std::chrono::duration<double>(last_ - start_).count();
  return static_cast<std::uint64_t>(static_cast<double>(last_bytes_ - start_bytes_) / seconds);
}

std::optional<std::uint64_t> ProgressRate::seconds_left(std::uint64_t total) const {
  const std::optional<std::uint64_t> rate = bytes_per_second();
  if (!rate || *rate == 0) return std::nullopt;
  const std::uint64_t left = total > last_bytes_ ? total - last_bytes_ : 0;
  // Rounds up: 1001 bytes at 500 per second give 3.
  return (left + *rate - 1) / *rate;
}
