#pragma once
// The raw generation (versions below 0x30): every character of a command line
// is echoed; answers are single characters, big-endian numbers and raw
// blocks with CRC-32.
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/box_context.h"
#include "emulator/console.h"

namespace emu::detail {

class RawSide : public BoxSide {
 public:
  explicit RawSide(BoxContext& ctx) : ctx_(ctx) {}
  void OnByte(std::uint8_t byte, Nanos at) override;
  void OnTime(Nanos now) override;
  std::optional<Nanos> NextTimedEvent() const override { return burn_.NextDue(); }

 private:
  enum class Mode { kLine, kTransfer, kDumpStreamGo, kDumpBlocks };
  enum class DumpStep { kWaitHeaderRequest, kWaitHeaderAnswer, kWaitBlockReply };

  struct Transfer {
    std::uint32_t total = 0;
    Bytes received;
    Bytes block;  // the block being received, with its CRC
    Nanos block_started = 0;
  };
  struct Dump {
    std::uint32_t offset = 0;
    std::uint32_t total = 0;
    std::uint32_t index = 0;
    std::uint32_t count = 0;
    DumpStep step = DumpStep::kWaitHeaderRequest;
    Bytes reply;
    Nanos reply_started = 0;
    bool repeated = false;  // the repeat of raw_dump_repeat_block has gone out
  };

  std::uint32_t version() const { return ctx_.options.protocol_version; }
  void OnLineByte(std::uint8_t byte, Nanos at);
  void Execute(const std::string& line, Nanos at);
  void Answer(std::uint8_t answer, Nanos at, Phase phase = Phase::kCommand);

  void DoVersion(Nanos at);
  void DoAddress(const std::vector<std::string>& words, Nanos at);
  void DoMove(const std::vector<std::string>& words, Nanos at);
  void DoTransfer(const std::vector<std::string>& words, Nanos at);
  void DoBurn(Nanos at);
  void DoDump(const std::vector<std::string>& words, Nanos at);

  // Each returns false when the byte does not belong to the exchange, which
  // is then over; the byte goes to the command line instead.
  bool OnTransferByte(std::uint8_t byte, Nanos at);
  bool OnDumpStreamByte(std::uint8_t byte, Nanos at);
  bool OnDumpBlockByte(std::uint8_t byte, Nanos at);
  void SendDumpHeader(Nanos at);
  void SendDumpBlock(Nanos at);
  bool TakeDumpReply(std::uint8_t byte, Nanos at);

  BoxContext& ctx_;
  Mode mode_ = Mode::kLine;
  CommandLine line_;
  HandshakeProbe probe_;
  BurnSchedule burn_;
  Transfer transfer_;
  Dump dump_;
};

}  // namespace emu::detail
