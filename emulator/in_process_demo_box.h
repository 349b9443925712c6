#pragma once
// A virtual box inside this program, on a link of its own, where no
// pseudo-terminal can be had (Windows): the demos of both front ends.
#include <cstdint>
#include <utility>
#include <vector>

#include "emulator/virtual_box.h"
#include "link/clock.h"
#include "link/link.h"

namespace emu {

// Shown where Linux names the pseudo-terminal; no port of this name is opened.
inline constexpr char kInProcessWhere[] = "a line inside this program (in-process)";

class InProcessDemoBox {
 public:
  explicit InProcessDemoBox(BoxOptions options) : box_(std::move(options)), stream_(box_, system_clock()) {}

  // Serves `link` in real time: the demo takes as long as on a line.
  void Serve(Link& link) {
    link.SetClock(&system_clock());
    link.Attach(&stream_);
  }
  std::vector<std::uint8_t> Flash() { return box_.flash(); }

 private:
  VirtualBox box_;
  BoxStream stream_;
};

}  // namespace emu
