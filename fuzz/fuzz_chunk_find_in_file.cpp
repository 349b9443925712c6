// Firmware files are outside input: the chain scan must stay within the file
// whatever its headers claim.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "fuzz/scratch_file.h"
#include "image/chunk.h"
#include "link/big_endian.h"

namespace {

constexpr std::uint32_t kWanted[] = {kChunkIdBootloader, kChunkIdMainCode, kChunkIdUserDb, kChunkIdLogo1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Byte 0 picks the chunk asked for; the rest is the file. One scan per
  // input: each is a whole walk of the chain with its CRCs.
  if (size == 0) return 0;
  const std::uint32_t wanted = kWanted[data[0] % std::size(kWanted)];
  const std::uint8_t* file = data + 1;
  const std::size_t file_size = size - 1;
  write_scratch(file, file_size);

  std::uint32_t offset = 0;
  std::uint32_t send_length = 0;
  std::uint8_t text[kChunkTextSize] = {};
  if (chunk_find_in_file(scratch_path().c_str(), wanted, &offset, &send_length, text) != 1) return 0;
  // A found chunk lies in the file and has something to send.
  if (offset + std::uint64_t{kChunkHeaderSize} > file_size) std::abort();
  if (send_length == 0) std::abort();
  // It is the chunk asked for, and the text comes from its header.
  const std::uint8_t* header = file + offset;
  const std::uint32_t id = read_be32(header + kHeaderIdOffset);
  if (!chunk_ids_match(id, wanted)) std::abort();
  if (std::memcmp(text, header + chunk_match_text_offset(id), kChunkTextSize) != 0) std::abort();
  return 0;
}
