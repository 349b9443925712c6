// The box's chunk list reply is outside input: any bytes must parse safely.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/chunk.h"

// Parses the whole input as one reply and aborts when the result code, the count or a listed chunk
// breaks a rule; the type and flash size lookups run with their results dropped, so only a crash
// inside them would show.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ChunkList list;
  const auto length = static_cast<std::uint32_t>(size);
  const ErrorCode result = chunk_list_parse(data, length, list);

  if (result != kOk && result != kErrTargetUnrecognised) std::abort();
  // Checked before the loop, which trusts count as its index bound.
  if (list.count > static_cast<std::uint32_t>(kMaxSessionChunks)) std::abort();
  if (result == kErrTargetUnrecognised && list.count != 0) std::abort();
  // The count of an accepted list follows from the length alone, whatever the bytes hold.
  if (result == kOk && list.count != chunk_list_record_count(length)) std::abort();
  for (std::uint32_t i = 0; i < list.count; ++i) {
    const ChunkInfo& chunk = list.chunks[i];
    // Every text reads back within its field.
    if (chunk_text(chunk.name).size() > static_cast<std::size_t>(kChunkTextSize)) std::abort();
    if (chunk_text(chunk.version).size() > static_cast<std::size_t>(kChunkTextSize)) std::abort();
    if (chunk_text(chunk.extra_text).size() > static_cast<std::size_t>(kChunkTextSize)) std::abort();
    if (chunk.send_flag != 0) std::abort();
    (void)chunk_type(chunk.id);
    (void)chunk_flash_size(chunk);
  }
  return 0;
}
