#pragma once
// The virtual box in the port's place, driven by the virtual clock: session
// runs in virtual time without a pseudo-terminal.
#include <cstdint>
#include <utility>

#include "emulator/virtual_box.h"
#include "link/clock.h"
#include "link/serial.h"
#include "tests/session/firmware_layout.h"

class InProcessBox {
 public:
  explicit InProcessBox(emu::BoxOptions options) : box(std::move(options)), stream(box) {
    stb_attach_stream(&stream);
  }
  ~InProcessBox() { stb_attach_stream(nullptr); }

  VirtualClock clock;
  ScopedClock scoped{clock};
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
