// Answers the packet generation's dump with replies made from the fuzz
// input: the dump command is accepted, and every request is answered by the
// next record of the input, framed as a packet of the current command (or
// not, as the record says).
#include <algorithm>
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
#include "protocol/dispatch.h"
#include "protocol/packet_commands.h"

namespace {

// Record: flags, length (2 bytes, big-endian), then that many payload bytes.
// flags bits 0-1: kind; bit 2: blank; bit 3: another sequence; bit 4:
// broken data CRC; bit 5: the payload goes out as raw bytes; bit 6: no answer;
// bit 7: the payload's first 4 bytes become the number that was asked for.
constexpr std::uint8_t kBlankFlag = 0x04;
constexpr std::uint8_t kOtherSequenceFlag = 0x08;
constexpr std::uint8_t kBadCrcFlag = 0x10;
constexpr std::uint8_t kRawFlag = 0x20;
constexpr std::uint8_t kSilentFlag = 0x40;
constexpr std::uint8_t kAskedNumberFlag = 0x80;
constexpr std::uint8_t kCanary = 0xA5;

class ReplyStream : public ByteStream {
 public:
  ReplyStream(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

  FUZZ_HARNESS bool Spent() const { return left_ == 0; }
  // Data bytes of every packet sent so far: more than that cannot have landed.
  FUZZ_HARNESS std::size_t Delivered() const { return delivered_; }

  FUZZ_HARNESS int BytesWaiting() override { return static_cast<int>(incoming_.size() - next_); }
  // The tool reads a byte at a time while it hunts a packet's start: one
  // copy, no per-byte bookkeeping.
  FUZZ_HARNESS int Read(std::uint8_t* buffer, int max) override {
    if (max <= 0) return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(max), incoming_.size() - next_);
    if (n != 0) std::memcpy(buffer, incoming_.data() + next_, n);
    next_ += n;
    if (next_ == incoming_.size()) PurgeRx();
    return static_cast<int>(n);
  }
  FUZZ_HARNESS int Write(const std::uint8_t* bytes, int count) override {
    written_.insert(written_.end(), bytes, bytes + count);
    TakePackets();
    return count;
  }
  FUZZ_HARNESS bool PurgeRx() override {
    incoming_.clear();
    next_ = 0;
    return true;
  }
  FUZZ_HARNESS bool PurgeTx() override { return true; }

 private:
  // Answers each whole packet the tool has written.
  FUZZ_HARNESS void TakePackets() {
    while (written_.size() >= static_cast<std::size_t>(kPacketHeaderSize)) {
      StbPacket header;
      pkt_parse_header(written_.data(), header);
      const std::size_t whole = kPacketHeaderSize + std::size_t{header.length} + 4;
      if (written_.size() < whole) return;
      const std::uint32_t number = header.length >= 4 ? read_be32(written_.data() + kPacketHeaderSize) : 0;
      written_.erase(written_.begin(), written_.begin() + static_cast<std::ptrdiff_t>(whole));
      if (header.kind == PKT_COMMAND) {
        static constexpr std::uint8_t kAccepted[5] = {0, 0, 0, 0, 0};
        Send(PKT_STATUS, 0, header.sequence, kAccepted, sizeof kAccepted, sizeof kAccepted);
      } else if (header.kind == PKT_REQUEST) {
        AnswerFromInput(header.sequence, number);
      }
    }
  }

  FUZZ_HARNESS void AnswerFromInput(std::uint32_t sequence, std::uint32_t asked) {
    if (left_ < 3) {
      left_ = 0;
      return;
    }
    const std::uint8_t flags = data_[0];
    std::size_t length = (std::size_t{data_[1]} << 8) | data_[2];
    data_ += 3;
    left_ -= 3;
    if (length > left_) length = left_;
    // Reused from record to record: an allocation per record was a good
    // part of each input's time under the address sanitizer.
    payload_.assign(data_, data_ + length);
    data_ += length;
    left_ -= length;
    if ((flags & kAskedNumberFlag) && payload_.size() >= 4) write_be32(payload_.data(), asked);
    if (flags & kSilentFlag) return;
    if (flags & kRawFlag) {
      incoming_.insert(incoming_.end(), payload_.begin(), payload_.end());
      return;
    }
    const std::uint8_t kind = flags & 0x03;
    const std::uint32_t seq = (flags & kOtherSequenceFlag) ? sequence + 1 : sequence;
    if (kind == PKT_DATA && (flags & kBlankFlag)) {
      // Only the block number travels; the announced length says the rest.
      std::uint8_t number[4] = {0, 0, 0, 0};
      std::copy_n(payload_.begin(), std::min<std::size_t>(4, payload_.size()), number);
      const std::uint32_t announced = payload_.size() >= 6 ? ((std::uint32_t{payload_[4]} << 8) | payload_[5]) : 4;
      Send(kind, 1, seq, number, 4, announced, flags & kBadCrcFlag);
      return;
    }
    const std::size_t capped = std::min<std::size_t>(payload_.size(), kMaxReceivedLength);
    Send(kind, 0, seq, payload_.data(), capped, static_cast<std::uint32_t>(capped), flags & kBadCrcFlag);
  }

  FUZZ_HARNESS void Send(std::uint8_t kind, std::uint8_t blank, std::uint32_t sequence, const std::uint8_t* wire_data,
                         std::size_t wire_size, std::uint32_t announced, bool bad_crc = false) {
    delivered_ += announced;
    StbPacket packet;
    packet.kind = kind;
    packet.blank = blank;
    packet.sequence = sequence;
    packet.length = announced;
    std::uint8_t header[kPacketHeaderSize];
    pkt_build_header(packet, header);
    incoming_.insert(incoming_.end(), header, header + kPacketHeaderSize);
    incoming_.insert(incoming_.end(), wire_data, wire_data + wire_size);
    std::uint8_t crc[4];
    write_be32(crc, crc32_of(wire_data, static_cast<int>(wire_size)) ^ (bad_crc ? 1u : 0u));
    incoming_.insert(incoming_.end(), crc, crc + 4);
  }

  const std::uint8_t* data_;
  std::size_t left_;
  std::vector<std::uint8_t> written_;
  std::vector<std::uint8_t> incoming_;
  std::vector<std::uint8_t> payload_;  // the record being answered
  std::size_t next_ = 0;  // the first byte of incoming_ not read yet
  std::size_t delivered_ = 0;
};

// Whether `count` bytes from `from` all still hold the canary.
FUZZ_HARNESS bool untouched(const std::uint8_t* from, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (from[i] != kCanary) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SkippingClock clock;
  ReplyStream stream(data, size);
  TrafficWatch watched(stream, clock);
  // The dump retries without limit: it ends once the input is used up.
  const CancelCallback input_spent = [&stream] { return stream.Spent() && stream.BytesWaiting() == 0 ? 1 : 0; };
  BoxLink link;
  link.SetClock(&clock);
  link.Attach(&watched);
  // The caller's buffer, exactly as large as promised, so ASan sees any
  // overrun. It is filled once; each run restores only what can have
  // landed, as clearing 2 MiB per input would cost most of the time.
  static const std::unique_ptr<std::uint8_t[]> buffer = [] {
    std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[kDumpBufferSize]);
    std::memset(fresh.get(), kCanary, kDumpBufferSize);
    return fresh;
  }();

  int length = 0;
  const ErrorCode result = packet_dump(link, buffer.get(), &length, nullptr, input_spent, 0, 0);
  if (result == kOk && (length <= 0 || static_cast<std::uint32_t>(length) > kDumpBufferSize)) __builtin_trap();
  const std::size_t total = length < 0 ? kDumpBufferSize : std::min<std::size_t>(length, kDumpBufferSize);
  const std::size_t checked_end = std::min<std::size_t>(total + kMaxReceivedLength, kDumpBufferSize);
  // Blocks land one after the other from the start; nothing may land at or
  // behind the announced total.
  if (!untouched(buffer.get() + total, checked_end - total)) __builtin_trap();
  std::memset(buffer.get(), kCanary, std::min<std::size_t>(stream.Delivered(), kDumpBufferSize));

  return 0;
}
