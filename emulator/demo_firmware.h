#pragma once
// The firmware file of the demos (the wizard's and the command line's): the
// chunks of a sample image in a file, as firmware files carry them.
#include <cstdint>
#include <vector>

#include "emulator/firmware_builder.h"

namespace emu {

// The sample image's chunks with the user database moved to the end of the
// file. The last chunk of a chain has next_offset 0, which leaves no length to
// take for any chunk but the user database, and the file check refuses a
// file in which one of the box's chunks has no length. Every chunk keeps its
// span, so the file fits a box of the sample layout in either order.
std::vector<std::uint8_t> demo_firmware(const SampleImage& image);

}  // namespace emu
