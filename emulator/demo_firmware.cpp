/*
 * Puts a sample image's chunk specs in file order first, because build_chain derives next_offset
 * from each chunk's place.
 */
#include "emulator/demo_firmware.h"

#include <algorithm>

#include "image/chunk.h"

namespace emu {

std::vector<std::uint8_t> demo_firmware(const SampleImage& image) {
  std::vector<ChunkSpec> chunks = sample_chunks(image);
  std::stable_partition(chunks.begin(), chunks.end(), [](const ChunkSpec& chunk) { return chunk.id != kChunkIdUserDb; });
  return build_chain(chunks);
}

}  // namespace emu
