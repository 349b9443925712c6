#pragma once
// Inside the virtual box: what both protocol sides share. Time is a 64-bit
// nanosecond count; every byte the box handles carries the moment it was
// fully received, and every byte it sends the moment it falls due.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "emulator/virtual_box.h"

namespace emu::detail {

using Nanos = std::uint64_t;
using Bytes = std::vector<std::uint8_t>;

constexpr Nanos kNanosPerMs = 1000000;

// The exchange a byte belongs to, for scoping the injected faults.
enum class Phase : std::uint32_t {
  kHandshake = kFaultInHandshake,
  kCommand = kFaultInCommands,
  kTransfer = kFaultInTransfer,
  kBurn = kFaultInBurn,
  kDump = kFaultInDump,
};

// Seeded dice for the injected faults; counts every fault that strikes.
class FaultDice {
 public:
  FaultDice(const FaultOptions& options, std::uint32_t& counter);
  // True when a fault of probability `rate` strikes in `phase`.
  bool Strike(double rate, Phase phase);
  // Counts a fault that is not left to chance (status-1 answers).
  void Count() { ++counter_; }
  // A uniform number below `bound` (bound > 0).
  std::uint32_t Below(std::uint32_t bound);

 private:
  std::uint64_t Next();

  const FaultOptions& options_;
  std::uint32_t& counter_;
  std::uint64_t state_;
};

// The box-to-tool direction of the line: bytes in order, each with the time
// it is due, spaced by the byte time when the line is paced. Behind a USB
// adapter the tool gets them in packets: a packet goes when it holds
// `usb_packet_bytes`, or when the latency timer runs out after its first
// byte came in, whichever is first; never earlier.
class OutputLine {
 public:
  explicit OutputLine(Nanos byte_time, std::uint32_t usb_packet_bytes = 0, Nanos usb_latency = 0)
      : byte_time_(byte_time), packet_bytes_(usb_packet_bytes), latency_(usb_latency) {}
  // Queues bytes to leave no earlier than `earliest`.
  void Send(Bytes bytes, Nanos earliest);
  std::size_t Available(Nanos now) const;
  std::size_t Take(std::uint8_t* out, std::size_t max, Nanos now);
  // Discards the bytes due by `now`.
  void DropDue(Nanos now);
  std::optional<Nanos> NextDue() const;

 private:
  struct Run {
    Bytes bytes;
    Nanos first_due = 0;
    std::size_t taken = 0;
  };
  std::size_t DueIn(const Run& run, Nanos now) const;
  bool behind_adapter() const { return packet_bytes_ > 0; }
  // Adapter: how many bytes from the front it has handed over by `now`.
  std::size_t ReleasedBy(Nanos now) const;
  // Adapter: when the packet that starts `first` bytes from the front goes,
  // and how many bytes it carries, as far as the bytes queued tell.
  Nanos PacketFlush(std::size_t first, std::size_t* end) const;
  Nanos DueAt(std::size_t index) const;  // of the index-th byte not yet taken
  std::size_t Untaken() const;
  std::size_t TakeFront(std::uint8_t* out, std::size_t count);

  Nanos byte_time_;
  std::uint32_t packet_bytes_;
  Nanos latency_;
  std::size_t released_ = 0;  // adapter: handed over, not yet taken
  Nanos free_at_ = 0;
  std::deque<Run> runs_;
};

// Refusals of the staging model; each generation words them its own way.
enum class StageResult {
  kOk,
  kBadParameter,
  kAddressOverflow,
  kAddressNotSet,
  kChunkNotFound,
  kNothingToBurn,
  kNoRoom,
};

struct ChainEntry {
  std::uint32_t offset = 0;
  std::uint32_t id = 0;
  std::uint32_t next_offset = 0;
  std::uint32_t span = 0;
};

// The flash and the staged image: after "address", transfers and moves
// append to the staged image, and a burn writes it at the address.
class FlashModel {
 public:
  FlashModel(const Bytes& image, std::uint32_t flash_size, std::int64_t weak_byte = -1);

  const Bytes& bytes() const { return flash_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(flash_.size()); }
  // The chain of headers from offset 0, as far as the chunk list can report it.
  std::vector<ChainEntry> Chain() const;
  // Flash code, aux byte, then the 128 header bytes of every chunk in the chain.
  Bytes ChunkListPayload(std::uint8_t flash_code, std::uint8_t aux_byte) const;

  StageResult SetAddress(std::uint32_t address);
  // `second` is the tool's idea of the chunk's next_offset, or 0.
  StageResult MoveChunk(std::uint32_t id, std::uint32_t second);
  // Whether `count` more bytes fit behind the staged image.
  StageResult CheckRoom(std::uint64_t count) const;
  StageResult Append(const std::uint8_t* bytes, std::size_t count);
  // Clears the staged image and, when `write`, writes it at the address
  // first (a failing burn leaves the flash as it was); `burnt` gets its size.
  StageResult Burn(std::uint32_t* burnt, bool write);
  // What a reboot forgets.
  void Reset();

 private:
  Bytes flash_;
  std::int64_t weak_byte_;  // written inverted by every burn over it; -1: none
  bool address_set_ = false;
  std::uint32_t address_ = 0;
  Bytes staged_;
};

// The burn's progress reports, due one after another in time.
class BurnSchedule {
 public:
  void Start(std::uint32_t burnt_bytes, std::uint32_t report_kib, Nanos interval, Nanos start);
  bool active() const { return active_; }
  void Stop() { active_ = false; }
  std::optional<Nanos> NextDue() const;
  struct Event {
    bool finished = false;    // the last event: burn over
    std::uint32_t kib = 0;    // KiB done, for a report
    Nanos at = 0;
  };
  // The next event when it is due by `now`.
  std::optional<Event> Poll(Nanos now);

 private:
  bool active_ = false;
  std::uint32_t total_kib_ = 0;
  std::uint32_t step_kib_ = 0;
  std::uint32_t done_kib_ = 0;
  Nanos interval_ = 0;
  Nanos next_at_ = 0;
};

// What both sides share: options, statistics, the line out, dice, flash.
struct BoxContext {
  explicit BoxContext(BoxOptions box_options);
  BoxContext(const BoxContext&) = delete;
  BoxContext& operator=(const BoxContext&) = delete;

  // Queues a reply (after the configured delay) with the byte faults applied.
  void Reply(Bytes bytes, Nanos at, Phase phase) { Send(std::move(bytes), at + reply_delay, phase); }
  // Echoes and probe answers come back at once, whatever the reply delay.
  void Echo(Bytes bytes, Nanos at, Phase phase) { Send(std::move(bytes), at, phase); }
  // Wire time of `count` bytes in the tool-to-box direction.
  Nanos WireTime(std::size_t count) const { return byte_time * count; }
  void LogCommand(const std::string& text);

  BoxOptions options;
  BoxStats stats;
  Nanos byte_time;
  Nanos reply_delay;
  FaultDice dice;
  OutputLine out;
  FlashModel flash;

 private:
  void Send(Bytes bytes, Nanos at, Phase phase);

  std::uint64_t bytes_before_freeze_ = 0;  // sent in the exchanges of fall_silent_in
};

// One protocol generation's handling of the tool's bytes.
class BoxSide {
 public:
  virtual ~BoxSide() = default;
  // A byte from the tool, fully received at `at`.
  virtual void OnByte(std::uint8_t byte, Nanos at) = 0;
  // Time has come to `now`: time-driven work that is due happens.
  virtual void OnTime(Nanos now) = 0;
  virtual std::optional<Nanos> NextTimedEvent() const = 0;
};

// A partial unit of input (packet, block, reply) is given up when it has not
// completed this long after its wire time: the tool has moved on.
constexpr Nanos kPartialInputGrace = 500 * kNanosPerMs;

}  // namespace emu::detail
