/*
 * Times an exchange's silence by storing the tick of the last progress and comparing it with the
 * clock on demand.
 */
#include "protocol/silence.h"

#include "link/clock.h"
#include "link/timing_table.h"

std::uint32_t silence_limit_ms(const LineTiming& line) {
  return wait_ms(line, timing::kSilence);
}

SilenceWatch::SilenceWatch(Link& link) : SilenceWatch(link, silence_limit_ms(link.timing())) {}

SilenceWatch::SilenceWatch(Link& link, std::uint32_t limit_ms)
    : clock_(link.clock()), limit_ms_(limit_ms), last_heard_(clock_.TickMs()) {}

void SilenceWatch::Heard() { last_heard_ = clock_.TickMs(); }

// Reaching the limit exactly counts as expired.
bool SilenceWatch::Expired() const { return clock_.TickMs() - last_heard_ >= limit_ms_; }
