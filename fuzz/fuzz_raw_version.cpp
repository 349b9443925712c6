// Feeds arbitrary bytes as the box's answer to "version -r", after a
// faithful echo of the command.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "fuzz/echo_then_input.h"
#include "fuzz/skipping_clock.h"
#include "image/chunk.h"
#include "link/big_endian.h"
#include "link/byte_stream.h"
#include "link/crc32.h"
#include "link/serial.h"
#include "protocol/raw_commands.h"

namespace {

// Writes the right CRC behind the announced block, so that inputs reach the
// chunk list.
void repair_crc(std::vector<std::uint8_t>& reply) {
  std::size_t at = 0;
  auto word = [&](std::size_t i) { return (std::size_t{reply[i]} << 8) | reply[i + 1]; };
  if (reply.size() < 2) return;
  std::size_t length = word(0);
  at = 2;
  if (length >= kRawFirstVersionWord) {
    if (reply.size() < 4) return;
    length = word(2);
    at = 4;
  }
  if (at + length + 4 > reply.size()) return;
  write_be32(&reply[at + length], crc32_of(&reply[at], static_cast<int>(length)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Byte 0, bit 0: make the block's CRC right.
  if (size == 0) return 0;
  std::vector<std::uint8_t> reply(data + 1, data + size);
  if (data[0] & 1) repair_crc(reply);

  EchoThenInput stream(reply.data(), reply.size());
  FuzzLine<BoxLink> harness(stream);
  BoxLink& link = harness.link;

  std::uint32_t version = 0xFFFFFFFF;
  ChunkList list;
  const ErrorCode result = raw_version(link, &version, &list);
  if (result == kErrSendCommand) __builtin_trap();  // the echo is faithful
  if (result == kOk && list.count > kMaxSessionChunks) __builtin_trap();
  const std::uint32_t lowest = kRawFirstVersionWord - kRawVersionWordBase;
  const std::uint32_t highest = 0xFFFF - kRawVersionWordBase;
  if (version != 0xFFFFFFFF && version != 0 && (version < lowest || version > highest)) __builtin_trap();

  return 0;
}
