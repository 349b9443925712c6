#pragma once
// How long a running exchange waits for a valid reply before it decides that
// the box has stopped answering (timing::kSilence), and how long a burn may
// go on in all (timing::kBurnLimit); both in link/timing_table.h.
#include <cstdint>

#include "link/link.h"

// The silence limit on `line`: longer on a slow line, never below its floor.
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
