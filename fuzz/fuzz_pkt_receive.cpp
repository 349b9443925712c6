// Feeds arbitrary line traffic to the packet receiver until it is used up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/skipping_clock.h"
#include "link/byte_stream.h"
#include "link/crc32.h"
#include "link/packet.h"
#include "link/serial.h"

namespace {

// The fuzz input as received bytes, all of them already arrived.
class InputStream : public ByteStream {
 public:
  InputStream(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  FUZZ_HARNESS int BytesWaiting() override { return left_ > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left_); }
  FUZZ_HARNESS int Read(std::uint8_t* buffer, int max) override {
    if (max <= 0) return 0;
    const std::size_t n = static_cast<std::size_t>(max) < left_ ? static_cast<std::size_t>(max) : left_;
    std::memcpy(buffer, data_, n);
    data_ += n;
    left_ -= n;
    return static_cast<int>(n);
  }
  FUZZ_HARNESS int Write(const std::uint8_t*, int count) override { return count; }
  FUZZ_HARNESS bool PurgeRx() override { return true; }
  FUZZ_HARNESS bool PurgeTx() override { return true; }
  FUZZ_HARNESS std::size_t left() const { return left_; }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

constexpr std::uint32_t kHuntTimeoutMs = 20;

// Writes correct CRCs behind every tag that has room for them, so that
// inputs get past the checks into the length and blank-block handling.
FUZZ_HARNESS void repair_crcs(std::vector<std::uint8_t>& bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t i = 0; i + kPacketHeaderSize <= size; ++i) {
    if (std::memcmp(&bytes[i], kPacketTag, kPacketTagSize) != 0) continue;
    std::uint8_t* header = &bytes[i];
    write_be32(header + kPacketHeaderCrcOffset,
               crc32_update(kCrcInitial, header + kPacketKindOffset, kPacketHeaderCoveredBytes));
    const std::uint64_t n = pkt_wire_length(header[kPacketKindOffset], header[kPacketBlankOffset],
                                            read_be32(header + kPacketLengthOffset));
    if (i + kPacketHeaderSize + n + kPacketCrcSize > size) continue;
    std::uint8_t* data = header + kPacketHeaderSize;
    write_be32(data + n, crc32_update(kCrcInitial, data, static_cast<int>(n)));
  }
}

// Whether a blank block's data behind its number reads as erased flash.
FUZZ_HARNESS bool blank_filled(const StbPacket& packet) {
  for (std::uint32_t i = kPacketNumberSize; i < packet.length; ++i) {
    if (packet.data[i] != 0xFF) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses between the bytes as they are and the bytes
  // with their CRCs made right.
  if (size == 0) return 0;
  std::vector<std::uint8_t> line(data + 1, data + size);
  if (data[0] & 1) repair_crcs(line);

  InputStream stream(line.data(), line.size());
  FuzzLine<Link> harness(stream);
  Link& link = harness.link;
  // On the heap, so that a write past `data` is caught exactly.
  auto packet = std::make_unique<StbPacket>();
  while (stream.left() > 0) {
    const std::size_t before = stream.left();
    const ErrorCode result = pkt_receive(link, *packet, kHuntTimeoutMs);
    if (result == kOk) {
      if (packet->length > kMaxReceivedLength) __builtin_trap();
      if (pkt_is_blank(packet->kind, packet->blank) && !blank_filled(*packet)) __builtin_trap();
    }
    if (result < kOk || result > kErrPacketDataCrc || (result != kOk && result < kErrNoPacket)) __builtin_trap();
    if (stream.left() == before) break;  // only when the hunt found nothing to read
  }
  return 0;
}
