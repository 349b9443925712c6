#include "protocol/silence.h"

#include "link/clock.h"
#include "link/timing_table.h"

std::uint32_t silence_limit_ms() {
  return kSilenceFloorMs + line_wire_time_ms(std::uint64_t{kSilenceBlockWireBytes} * kSilenceBlockAllowance);
}

SilenceWatch::SilenceWatch(std::uint32_t limit_ms) : limit_ms_(limit_ms), last_heard_(clock_tick_ms()) {}

void SilenceWatch::Heard() { last_heard_ = clock_tick_ms(); }

bool SilenceWatch::Expired() const { return clock_tick_ms() - last_heard_ >= limit_ms_; }
