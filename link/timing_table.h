#pragma once
// Every wait on the box, both generations, in one table.
//
// A wait covers two kinds of time. The box's thinking time (finding a chunk,
// erasing flash, reading it) does not depend on the line. Bytes on the wire
// do: a character takes start + data + parity + stop bits at the line's
// speed, and a USB adapter may hold received bytes up to its latency timer.
// Each entry gives its floor (the wait at the usual speeds, which holds the
// thinking time) and the bytes that travel on the wire inside it. The wait
// used is the floor, or twice the wire time of those bytes plus the adapter's
// latency and a little scheduling slack, whichever is longer. At 115200 baud
// the floor wins everywhere but for the tag letters; at 9600 baud a 1 KiB
// block needs about 1.2 s and gets about 2.4 s. The silence limit of a
// running exchange is the one entry whose floor holds no line time at all:
// its bytes' wire time comes on top.
#include <cstdint>

// How an entry's wire time meets its floor.
enum class WireTime : std::uint8_t {
  // The floor holds the bytes at the usual speeds; a slower line gets twice
  // their wire time (and the adapter's latency) instead, when that is longer.
  kWithinFloor,
  // The floor is time off the line (a box retrying, thinking); the bytes'
  // wire time on this line is added to it.
  kOnTopOfFloor,
};

struct TimedWait {
  std::uint32_t floor_ms;           // thinking time and the usual line, never less
  std::uint32_t floor_ms_per_byte;  // floor grows by this per variable byte (n + 104 ms)
  std::uint32_t wire_bytes;         // fixed bytes on the wire inside the wait
  WireTime wire = WireTime::kWithinFloor;
};

namespace timing {

// Bytes a receiver may hold before it hands them over: a UART's FIFO or the
// tail of a USB packet. Waits for a few bytes allow for them.
constexpr std::uint32_t kReceiverHoldBytes = 16;
// Largest command packet: header, "transfer -z <n> <n>\r", data CRC.
constexpr std::uint32_t kCommandPacketBytes = 19 + 32 + 4;
// A status packet: header, status byte and value, data CRC.
constexpr std::uint32_t kStatusPacketBytes = 19 + 5 + 4;
// A data packet with a block number and 1024 bytes, and a request packet.
constexpr std::uint32_t kBlockPacketBytes = 19 + 4 + 1024 + 4;
constexpr std::uint32_t kRequestPacketBytes = 19 + 4 + 4;
// The largest data reply (the chunk list): header, 2044 bytes, CRC.
constexpr std::uint32_t kLargestReplyBytes = 19 + 2044 + 4;

// ---- link layer -----------------------------------------------------------
// Writing n bytes: n + 100 ms; covers the n bytes leaving.
constexpr TimedWait kPortWrite{100, 1, 0};

// ---- packet generation: framing ------------------------------------------
// Each tag letter after an H: one character, or a receiver's held tail.
constexpr TimedWait kPacketTagLetter{1, 0, 1 + kReceiverHoldBytes};
// The 15 header bytes after the tag.
constexpr TimedWait kPacketHead{300, 0, 15 + kReceiverHoldBytes};
// Data and CRC: n + 104 ms, covering the n + 4 bytes.
constexpr TimedWait kPacketData{104, 1, 4 + kReceiverHoldBytes};

// ---- packet generation: replies (command out, reply back, box thinking) ----
constexpr TimedWait kPacketVersionReply{1000, 0, kCommandPacketBytes + 19 + 8 + 4};
constexpr TimedWait kPacketChunkReply{5000, 0, kCommandPacketBytes + kLargestReplyBytes};
constexpr TimedWait kPacketAddressReply{1000, 0, kCommandPacketBytes + kStatusPacketBytes};
constexpr TimedWait kPacketMoveReply{10000, 0, kCommandPacketBytes + kStatusPacketBytes};
constexpr TimedWait kPacketRebootReply{1000, 0, kCommandPacketBytes + kStatusPacketBytes};
constexpr TimedWait kPacketBurnReply{2000, 0, kCommandPacketBytes + kStatusPacketBytes};
// Between two burn reports: flash being written, thinking time only.
constexpr TimedWait kPacketBurnReport{10000, 0, 0};
constexpr TimedWait kPacketDumpReply{1000, 0, kCommandPacketBytes + kStatusPacketBytes};
// A request out, a block back.
constexpr TimedWait kPacketDumpBlock{2000, 0, kRequestPacketBytes + kBlockPacketBytes};
constexpr TimedWait kPacketTransferReply{1000, 0, kCommandPacketBytes + kStatusPacketBytes};
// A block out, its acknowledgement back.
constexpr TimedWait kPacketTransferBlock{1500, 0, kBlockPacketBytes + kStatusPacketBytes};

// ---- both generations: a running transfer or dump ---------------------------
// No valid reply for this long: the box is lost. The floor is the time a
// box may spend retrying and thinking; on top of it, eight of the largest
// packets on the wire, so that a slow line keeps the same margin of blocks.
constexpr TimedWait kSilence{20000, 0, 8 * kBlockPacketBytes, WireTime::kOnTopOfFloor};
// A burn whose box keeps saying it is still working (or keeps quiet between
// re-sends) is waited for this long in all; after that its result is
// unknown. Thinking time only.
constexpr TimedWait kBurnLimit{10 * 60 * 1000, 0, 0};

// ---- handshake -------------------------------------------------------------
// The echo of each character of "comtest 18\r": one out, one back.
constexpr TimedWait kHandshakeEcho{50, 0, 2 + kReceiverHoldBytes};
// The 18-byte probe out and its 18-byte answer back.
constexpr TimedWait kHandshakeProbeReply{200, 0, 18 + 18};

// ---- raw generation ----------------------------------------------------------
// The echo of each command character.
constexpr TimedWait kRawEcho{200, 0, 2 + kReceiverHoldBytes};
// The "O" (or first bytes) after a command.
constexpr TimedWait kRawAnswer{1000, 0, 4 + kReceiverHoldBytes};
constexpr TimedWait kRawMoveAnswer{10000, 0, 1 + kReceiverHoldBytes};
// The rest of the version reply: a 2-byte word, or the 4-byte CRC.
constexpr TimedWait kRawVersionTail{100, 0, 4 + kReceiverHoldBytes};
// The version reply's block: up to 2048 bytes.
constexpr TimedWait kRawVersionBlock{5000, 0, 2048};
// The answer to a transfer block: 1024 bytes and CRC out, one byte back.
constexpr TimedWait kRawBlockAnswer{10000, 0, 1024 + 4 + 1};
// Between two burn reports: thinking time only.
constexpr TimedWait kRawBurnReport{30000, 0, 0};
// The 6 or 8 bytes behind a burn report's letter.
constexpr TimedWait kRawBurnTail{1000, 0, 8 + kReceiverHoldBytes};
// Each byte of a dump stream, and the stream's CRC.
constexpr TimedWait kRawStreamByte{500, 0, 1 + kReceiverHoldBytes};
constexpr TimedWait kRawStreamCrc{1000, 0, 4 + kReceiverHoldBytes};
// Block dump: "H" out, index and length back; the length's check.
constexpr TimedWait kRawHeaderField{1000, 0, 1 + 4 + kReceiverHoldBytes};
constexpr TimedWait kRawLengthCheck{2000, 0, 4 + kReceiverHoldBytes};
// "G" out, the first 12 bytes of a block back; the rest; its CRC.
constexpr TimedWait kRawBlockStart{1000, 0, 1 + 12 + kReceiverHoldBytes};
constexpr TimedWait kRawBlockRest{2000, 0, 1024 - 12};
constexpr TimedWait kRawBlockCrc{1000, 0, 4 + kReceiverHoldBytes};

}  // namespace timing

// The line the waits are reckoned for.
struct LineTiming {
  std::uint32_t baud = 115200;
  std::uint32_t bits_per_char = 11;       // 8E1: start, 8 data, parity, stop
  std::uint32_t adapter_latency_ms = 0;   // how long an adapter may hold bytes; 0 native
};

// Bits of one character: start, 8 data bits, parity when on, stop bits
// (1 for selector 1, else 2).
std::uint32_t line_bits_per_char(int parity, int stop_bits);

// Wire time of `bytes` characters on `line`, rounded up, in microseconds
// and milliseconds.
std::uint64_t line_wire_time_us(const LineTiming& line, std::uint64_t bytes);
std::uint32_t line_wire_time_ms(const LineTiming& line, std::uint64_t bytes);

// How long a receive wait may sleep before it blocks on the device for the
// last of `missing` bytes: their wire time, less the tail a receiver may
// hold back (kReceiverHoldBytes). 0 when no more than that tail is missing.
// Sleeping through the bulk of a block saves a wake-up per FIFO load;
// blocking for the tail hands the last byte over as soon as it arrives.
std::uint64_t line_wait_ahead_us(const LineTiming& line, std::uint32_t missing);

// The wait for `entry` on `line`; `bytes` is the variable part (the n of
// n + 104 ms) where the entry has one.
std::uint32_t wait_ms(const LineTiming& line, const TimedWait& entry, std::uint32_t bytes = 0);
