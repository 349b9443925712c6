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

// Bytes appended at the end and taken from the front. The storage only
// grows, so a long input costs a few allocations, not some per packet, and
// no library call that runs with coverage.
class ByteQueue {
 public:
  FUZZ_HARNESS std::size_t size() const { return end_ - begin_; }
  FUZZ_HARNESS std::uint8_t* data() { return storage_.data() + begin_; }
  FUZZ_HARNESS void Append(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    if (end_ + count > storage_.size()) {
      Compact();
      if (end_ + count > storage_.size()) storage_.resize(std::max(2 * storage_.size(), end_ + count));
    }
    std::memcpy(storage_.data() + end_, bytes, count);
    end_ += count;
  }
  FUZZ_HARNESS void Drop(std::size_t count) {
    begin_ += std::min(count, size());
    if (begin_ == end_) Clear();
  }
  FUZZ_HARNESS void Clear() { begin_ = end_ = 0; }

 private:
  FUZZ_HARNESS void Compact() {
    if (begin_ == 0) return;
    std::memmove(storage_.data(), storage_.data() + begin_, size());
    end_ -= begin_;
    begin_ = 0;
  }

  std::vector<std::uint8_t> storage_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

class ReplyStream : public ByteStream {
 public:
  ReplyStream(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

  FUZZ_HARNESS bool Spent() const { return left_ == 0; }
  // Data bytes of every packet sent so far: more than that cannot have landed.
  FUZZ_HARNESS std::size_t Delivered() const { return delivered_; }

  FUZZ_HARNESS int BytesWaiting() override { return static_cast<int>(incoming_.size()); }
  // The tool reads a byte at a time while it hunts a packet's start: one
  // copy, no per-byte bookkeeping.
  FUZZ_HARNESS int Read(std::uint8_t* buffer, int max) override {
    if (max <= 0) return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(max), incoming_.size());
    if (n != 0) std::memcpy(buffer, incoming_.data(), n);
    incoming_.Drop(n);
    return static_cast<int>(n);
  }
  FUZZ_HARNESS int Write(const std::uint8_t* bytes, int count) override {
    written_.Append(bytes, static_cast<std::size_t>(count));
    TakePackets();
    return count;
  }
  FUZZ_HARNESS bool PurgeRx() override {
    incoming_.Clear();
    return true;
  }
  FUZZ_HARNESS bool PurgeTx() override { return true; }

 private:
  // Answers each whole packet the tool has written.
  FUZZ_HARNESS void TakePackets() {
    while (written_.size() >= static_cast<std::size_t>(kPacketHeaderSize)) {
      // The header is read in place: parsing into a packet record clears its
      // 2 KiB of data, and the box looks after each of the tool's writes.
      const std::uint8_t* packet = written_.data();
      const std::uint32_t length = read_be32(packet + kPacketLengthOffset);
      const std::size_t whole = kPacketHeaderSize + std::size_t{length} + kPacketCrcSize;
      if (written_.size() < whole) return;
      const std::uint8_t kind = packet[kPacketKindOffset];
      const std::uint32_t sequence = read_be32(packet + kPacketSequenceOffset);
      const std::uint32_t number = length >= kPacketNumberSize ? read_be32(packet + kPacketHeaderSize) : 0;
      written_.Drop(whole);
      if (kind == PKT_COMMAND) {
        static constexpr std::uint8_t kAccepted[kPacketStatusLength] = {kStatusOk, 0, 0, 0, 0};
        Send(PKT_STATUS, 0, sequence, kAccepted, sizeof kAccepted, sizeof kAccepted);
      } else if (kind == PKT_REQUEST) {
        AnswerFromInput(sequence, number);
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
    payload_.Clear();
    payload_.Append(data_, length);
    data_ += length;
    left_ -= length;
    std::uint8_t* const payload = payload_.data();
    if ((flags & kAskedNumberFlag) && payload_.size() >= kPacketNumberSize) write_be32(payload, asked);
    if (flags & kSilentFlag) return;
    if (flags & kRawFlag) {
      incoming_.Append(payload, payload_.size());
      return;
    }
    const std::uint8_t kind = flags & 0x03;
    const std::uint32_t seq = (flags & kOtherSequenceFlag) ? sequence + 1 : sequence;
    if (kind == PKT_DATA && (flags & kBlankFlag)) {
      // Only the block number travels; the announced length says the rest.
      std::uint8_t number[kPacketNumberSize] = {0, 0, 0, 0};
      std::copy_n(payload, std::min<std::size_t>(kPacketNumberSize, payload_.size()), number);
      const std::uint32_t announced = payload_.size() >= kPacketNumberSize + 2
                                          ? ((std::uint32_t{payload[4]} << 8) | payload[5])
                                          : kPacketNumberSize;
      Send(kind, 1, seq, number, kPacketNumberSize, announced, flags & kBadCrcFlag);
      return;
    }
    const std::size_t capped = std::min<std::size_t>(payload_.size(), kMaxReceivedLength);
    Send(kind, 0, seq, payload, capped, static_cast<std::uint32_t>(capped), flags & kBadCrcFlag);
  }

  FUZZ_HARNESS void Send(std::uint8_t kind, std::uint8_t blank, std::uint32_t sequence, const std::uint8_t* wire_data,
                         std::size_t wire_size, std::uint32_t announced, bool bad_crc = false) {
    delivered_ += announced;
    // Only the header fields are read: one record for every reply, so its
    // data is not cleared again each time.
    reply_.kind = kind;
    reply_.blank = blank;
    reply_.sequence = sequence;
    reply_.length = announced;
    std::uint8_t header[kPacketHeaderSize];
    pkt_build_header(reply_, header);
    incoming_.Append(header, kPacketHeaderSize);
    incoming_.Append(wire_data, wire_size);
    std::uint8_t crc[kPacketCrcSize];
    write_be32(crc, crc32_of(wire_data, static_cast<int>(wire_size)) ^ (bad_crc ? 1u : 0u));
    incoming_.Append(crc, kPacketCrcSize);
  }

  const std::uint8_t* data_;
  std::size_t left_;
  ByteQueue written_;
  ByteQueue incoming_;
  ByteQueue payload_;  // the record being answered, reused from record to record
  StbPacket reply_;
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
  ReplyStream stream(data, size);
  // The dump retries without limit: it ends once the input is used up.
  const CancelCallback input_spent = [&stream] { return stream.Spent() && stream.BytesWaiting() == 0 ? 1 : 0; };
  FuzzLine<BoxLink> harness(stream);
  BoxLink& link = harness.link;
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
