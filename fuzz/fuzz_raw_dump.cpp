// Feeds arbitrary bytes as the box's side of a raw-generation dump: the
// stream form or the block exchange with checked headers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "fuzz/echo_then_input.h"
#include "fuzz/harness.h"
#include "fuzz/skipping_clock.h"
#include "link/big_endian.h"
#include "link/byte_stream.h"
#include "link/crc32.h"
#include "link/serial.h"
#include "protocol/command_support.h"
#include "protocol/dispatch.h"
#include "protocol/raw_commands.h"

namespace {

// Walks the input as the tool will read it and makes every check right, so
// that inputs get past the CRCs to the placement of the blocks.
FUZZ_HARNESS void repair_stream(std::vector<std::uint8_t>& in) {
  if (in.size() < 4) return;
  const std::uint64_t total = read_be32(in.data());
  const std::size_t end = 4 + static_cast<std::size_t>(total);
  if (end + 4 <= in.size()) write_be32(&in[end], crc32_of(&in[4], static_cast<int>(total)));
}

FUZZ_HARNESS void repair_blocks(std::vector<std::uint8_t>& in, bool reads_total, bool checked) {
  const auto* blank_tag = reinterpret_cast<const std::uint8_t*>(kRawBlankTag);
  std::size_t at = reads_total ? 4 : 0;
  while (at + 8 <= in.size()) {
    const std::uint32_t index = read_be32(&in[at]);
    const std::uint32_t length = read_be32(&in[at + 4]);
    at += 8;
    if (checked) {
      if (at + 8 > in.size()) return;
      write_be32(&in[at], raw_header_check(index));
      write_be32(&in[at + 4], raw_header_check(length));
      at += 8;
    }
    if (at + kRawBlockStartSize > in.size()) return;
    if (std::memcmp(&in[at], blank_tag, kRawBlankTagSize) == 0) {
      write_be32(&in[at + kRawBlankTagSize], crc32_of(blank_tag, kRawBlankTagSize));
      at += kRawBlockStartSize;
      continue;
    }
    if (length < kRawBlockStartSize || length > kBlockSize || at + length + 4 > in.size()) return;
    write_be32(&in[at + length], crc32_of(&in[at], static_cast<int>(length)));
    at += length + 4;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Byte 0 picks the form (bits 0-1), whether the checks are made right
  // (bit 6) and a small size (bit 7); bytes 1 to 4 the requested size.
  if (size < 5) return 0;
  const std::uint8_t form = (data[0] & 3) % 3;
  std::uint32_t requested = 0;
  std::memcpy(&requested, data + 1, 4);
  if (data[0] & 0x80) requested %= 8192;
  std::vector<std::uint8_t> reply(data + 5, data + size);
  if (data[0] & 0x40) {
    if (form == 0) repair_stream(reply);
    // Checked headers come with a total only without a size; older blocks always.
    else repair_blocks(reply, form == 2 || requested == 0, form == 1);
  }

  EchoThenInput stream(reply.data(), reply.size());
  // Ends the dump once the box has said everything.
  const CancelCallback input_spent = [&stream] { return stream.BytesWaiting() == 0 ? 1 : 0; };
  FuzzLine<BoxLink> harness(stream);
  BoxLink& link = harness.link;
  // The caller's buffer, exactly as large as promised, so ASan sees any overrun.
  static const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kDumpBufferSize]);

  int length = 0;
  ErrorCode result = kOk;
  if (form == 0) {
    result = raw_dump_stream(link, buffer.get(), &length, nullptr, input_spent);
  } else {
    stb_set_protocol(link, form == 1 ? kRawCheckedHeaderVersion : kRawBlockDumpVersion);
    result = raw_dump_blocks(link, buffer.get(), &length, nullptr, input_spent, 0, requested);
  }
  if (result == kErrSendCommand) __builtin_trap();
  if (result == kOk && (length < 0 || static_cast<std::uint32_t>(length) > kDumpBufferSize)) __builtin_trap();

  return 0;
}
