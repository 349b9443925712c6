#pragma once
// How long a running exchange waits for a valid reply before it decides that
// the box has stopped answering. Waits that cover bytes on the wire grow at
// slow line rates; the floor holds at every rate.
#include <cstdint>

#include "link/link.h"

// A transfer or dump with no valid reply for this long has lost its box.
constexpr std::uint32_t kSilenceFloorMs = 20000;
// On top of the floor: the wire time of this many of the largest packets
// (19-byte header, block number, 1024 data bytes, CRC) on the line.
constexpr std::uint32_t kSilenceBlockAllowance = 8;
constexpr std::uint32_t kSilenceBlockWireBytes = 19 + 4 + 1024 + 4;
// The longest a burn is waited for while the box only says it is still
// working (or keeps quiet between re-sends); after that its result is unknown.
constexpr std::uint32_t kBurnLimitMs = 10 * 60 * 1000;

// The silence limit on `line` (link/timing_table.h).
std::uint32_t silence_limit_ms(const LineTiming& line);

// Measures the time since the exchange last moved forward.
class SilenceWatch {
 public:
  // Measured on the link's clock, limited for the link's line.
  explicit SilenceWatch(Link& link);
  SilenceWatch(Link& link, std::uint32_t limit_ms);
  // A valid reply: the silence starts again from now.
  void Heard();
  bool Expired() const;

 private:
  Clock& clock_;
  std::uint32_t limit_ms_;
  std::uint32_t last_heard_;
};
