#pragma once
// The virtual box in a link's port place, driven by a virtual clock of its
// own: a session runs in virtual time without a pseudo-terminal.
#include <cstdint>
#include <utility>

#include "emulator/virtual_box.h"
#include "link/clock.h"
#include "link/link.h"
#include "tests/session/firmware_layout.h"

class InProcessBox {
 public:
  InProcessBox(Link& link, emu::BoxOptions options) : link_(link), box(std::move(options)), stream(box, clock) {
    link.SetClock(&clock);
    link.Attach(&stream);
  }
  ~InProcessBox() {
    link_.Attach(nullptr);
    link_.SetClock(nullptr);
  }
  InProcessBox(const InProcessBox&) = delete;
  InProcessBox& operator=(const InProcessBox&) = delete;

 private:
  Link& link_;

 public:
  VirtualClock clock;
  emu::VirtualBox box;
  emu::BoxStream stream;
};

// A box of the given version holding the one-chunk test layout.
inline emu::BoxOptions layout_box(std::uint32_t version) {
  emu::BoxOptions options;
  options.protocol_version = version;
  options.flash = layout::padded_flash(emu::build_chain(layout::chunks(1)));
  options.flash_size = layout::kFlashSize;
  options.flash_code = emu::flash_code_for_size(layout::kFlashSize);
  return options;
}
