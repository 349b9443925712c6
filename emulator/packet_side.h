#pragma once
// The packet generation (versions 0x30 and above): commands, replies and data
// travel in "HEAD" packets. Plain text outside packets still reaches the
// console, which serves the handshake.
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/box_context.h"
#include "emulator/console.h"
#include "link/packet.h"

namespace emu::detail {

// Collects packets from the byte stream (a blank data packet's bytes are
// filled with 0xFF, as the tool's receiver fills them); text bytes between
// packets are handed back to the caller.
class PacketReceiver {
 public:
  struct Step {
    std::vector<std::uint8_t> text;  // bytes that turned out not to start a packet
    std::optional<StbPacket> packet;
    bool rejected = false;           // a packet failed its header or data CRC
  };
  Step Feed(std::uint8_t byte, Nanos at, Nanos byte_time);
  // Whether a packet is under way (its tag seen).
  bool InPacket() const { return state_ != State::kHunt; }

 private:
  enum class State { kHunt, kHeader, kData };
  void StartHeader(Nanos at, Nanos byte_time);
  void EndHeader(Step& step, Nanos at, Nanos byte_time);
  void EndData(Step& step);

  State state_ = State::kHunt;
  std::size_t tag_matched_ = 0;
  Bytes header_;
  Bytes body_;
  std::size_t body_need_ = 0;
  StbPacket packet_;
  Nanos deadline_ = 0;
};

class PacketSide : public BoxSide {
 public:
  explicit PacketSide(BoxContext& ctx) : ctx_(ctx) {}
  void OnByte(std::uint8_t byte, Nanos at) override;
  void OnTime(Nanos now) override;
  std::optional<Nanos> NextTimedEvent() const override { return burn_.NextDue(); }

 private:
  enum class Serving { kNone, kTransfer, kDump, kBurn };

  // The outcome of the command being served, kept to answer its repeats.
  struct Outcome {
    bool is_data = false;
    std::uint8_t status = 0;
    std::uint32_t value = 0;
    Bytes data;
  };
  struct Transfer {
    bool compressed = false;
    bool done = false;
    std::uint32_t expected = 0;      // bytes on the wire
    std::uint32_t uncompressed = 0;  // bytes to stage
    std::uint32_t next_block = 1;
    Bytes received;
  };
  struct Dump {
    std::uint32_t offset = 0;
    std::uint32_t total = 0;
  };

  void OnTextByte(std::uint8_t byte, Nanos at);
  void OnPacket(const StbPacket& packet, Nanos at);
  Phase PhaseOf(const StbPacket& packet) const;

  void OnCommand(const StbPacket& packet, Nanos at);
  void Execute(const std::string& text, Nanos at);
  void AnswerAgain(Nanos at);
  void Conclude(Outcome outcome, Nanos at);
  void ConcludeStatus(std::uint8_t status, std::uint32_t value, Nanos at);
  void ConcludeStage(StageResult result, Nanos at);

  void DoTransfer(const std::vector<std::string>& words, Nanos at);
  void DoBurn(Nanos at);
  void DoDump(const std::vector<std::string>& words, Nanos at);

  void OnTransferData(const StbPacket& packet, Nanos at);
  bool FinishTransfer();
  void Acknowledge(std::uint32_t block, Nanos at);
  void OnDumpRequest(std::uint32_t block, Nanos at);

  void SendStatus(std::uint8_t status, std::uint32_t value, Nanos at, Phase phase);
  void SendData(const Bytes& data, Nanos at, Phase phase, std::uint32_t sequence);
  void SendBlank(std::uint32_t block, std::uint32_t length, Nanos at);
  void SendPacket(std::uint8_t kind, std::uint8_t blank, std::uint32_t length, const Bytes& wire_data,
                  std::uint32_t sequence, Nanos at, Phase phase);

  BoxContext& ctx_;
  PacketReceiver receiver_;
  CommandLine line_;
  HandshakeProbe probe_;
  BurnSchedule burn_;

  bool have_command_ = false;
  std::uint32_t sequence_ = 0;
  std::uint8_t attempt_ = 0;
  std::string command_text_;
  Outcome outcome_;
  Serving serving_ = Serving::kNone;
  std::uint32_t burn_sequence_ = 0;
  Transfer transfer_;
  Dump dump_;
};

}  // namespace emu::detail
