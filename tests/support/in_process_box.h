#pragma once
// A box link of its own to a virtual box served in-process, on a virtual
// clock of its own: the box reads its time from the clock the link waits on.
#include <utility>

#include "emulator/virtual_box.h"
#include "link/clock.h"
#include "protocol/box_link.h"

class InProcessLine {
 public:
  explicit InProcessLine(emu::BoxOptions options, std::uint32_t start_ms = 1000)
      : clock(start_ms), box(std::move(options)), stream_(box, clock) {
    link.SetClock(&clock);
    link.Attach(&stream_);
  }
  InProcessLine(const InProcessLine&) = delete;
  InProcessLine& operator=(const InProcessLine&) = delete;

  VirtualClock clock;
  emu::VirtualBox box;

 private:
  emu::BoxStream stream_;

 public:
  BoxLink link;  // declared last: it lets go of the stream first
};
