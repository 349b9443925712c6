/*
 * Plays the box's end of the raw protocol, one received byte at a time. OnByte offers a byte to
 * the transfer or dump under way and gives it to the command line when there is none or the
 * exchange refuses it. Execute runs each finished line; transferraw and dump leave mode_ set, so
 * that the bytes that follow reach the matching handler. Burn reports do not depend on input:
 * OnTime sends them as their due times pass. Replies carry the time of the byte or event that
 * caused them, and the fault options spoil some of them.
 */
#include "emulator/raw_side.h"

#include <algorithm>

#include "link/big_endian.h"
#include "link/crc32.h"
#include "protocol/command_support.h"
#include "protocol/raw_commands.h"

namespace emu::detail {
namespace {

constexpr std::uint32_t kCrcSize = 4;
// The tool reads a version word from this version on.
constexpr std::uint32_t kFirstVersionWithWord = kRawFirstVersionWord - kRawVersionWordBase;
// A box that reports no version (0) is taken by the tool for the default
// raw version, and dumps in blocks like one.
constexpr std::uint32_t kUnreportedVersion = 0;
static_assert(kRawDefaultVersion >= kRawBlockDumpVersion);
// What follows a failure mark; its content is not read.
constexpr char kBurnFailureText[kRawBurnErrorTailSize + 1] = "BURNFAIL";

void append_be32(Bytes& out, std::uint32_t value) {
  std::uint8_t word[4];
  write_be32(word, value);
  out.insert(out.end(), word, word + 4);
}

// The CRC is worked out before out grows, so bytes may point into out itself, as it does in
// SendDumpBlock.
void append_crc(Bytes& out, const std::uint8_t* bytes, std::size_t count) {
  append_be32(out, crc32_of(bytes, static_cast<int>(count)));
}

bool all_erased(const std::uint8_t* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0xFF; });
}

}  // namespace

// A handler that returns false ends its exchange, and the same byte then starts or continues a
// command line. No byte is lost this way when the tool abandons an exchange and simply types its
// next command.
void RawSide::OnByte(std::uint8_t byte, Nanos at) {
  bool taken = false;
  switch (mode_) {
    case Mode::kLine:
      break;
    case Mode::kTransfer:
      taken = OnTransferByte(byte, at);
      break;
    case Mode::kDumpStreamGo:
      taken = OnDumpStreamByte(byte, at);
      break;
    case Mode::kDumpBlocks:
      taken = OnDumpBlockByte(byte, at);
      break;
  }
  if (!taken) {
    mode_ = Mode::kLine;
    OnLineByte(byte, at);
  }
}

void RawSide::OnLineByte(std::uint8_t byte, Nanos at) {
  // A byte the probe expects is handshake data, so it must be taken before the console can echo it
  // or collect it into a command.
  if (probe_.Expects(at)) {
    probe_answer(ctx_, probe_, byte, at, false);
    return;
  }
  const ConsoleStep step = console_feed(ctx_, line_, byte, at);
  if (step.line) Execute(*step.line, at);
}

void RawSide::Answer(std::uint8_t answer, Nanos at, Phase phase) {
  ctx_.Reply({answer}, at, phase);
}

// The handshake test is recognised before LogCommand, so it does not show up among the logged
// commands. Verbs without arguments match only when they stand alone: "burn 1" falls through to
// the reject, as does a line without words.
void RawSide::Execute(const std::string& line, Nanos at) {
  if (const auto probe_length = comtest_length(line)) {
    probe_.Start(*probe_length, at);
    return;
  }
  ctx_.LogCommand(line);
  const std::vector<std::string> words = split_words(line);
  const std::string verb = words.empty() ? std::string() : words[0];
  if (verb == "version" && words.size() == 2 && words[1] == "-r") {
    DoVersion(at);
  } else if (verb == "address") {
    DoAddress(words, at);
  } else if (verb == "move") {
    DoMove(words, at);
  } else if (verb == "transferraw") {
    DoTransfer(words, at);
  } else if (verb == "burn" && words.size() == 1) {
    DoBurn(at);
  } else if (verb == "dump") {
    DoDump(words, at);
  } else if (verb == "reboot" && words.size() == 1) {
    reboot(ctx_, burn_);
  } else {
    Answer(kRawReject, at);
  }
}

// The reply is an optional version word, a 16-bit payload length, the chunk list and its CRC, with
// the numbers high byte first. The CRC covers the chunk list alone, not the word or the length.
void RawSide::DoVersion(Nanos at) {
  Bytes reply;
  if (version() >= kFirstVersionWithWord) {
    const std::uint32_t word = kRawVersionWordBase + version();
    reply.push_back(static_cast<std::uint8_t>(word >> 8));
    reply.push_back(static_cast<std::uint8_t>(word));
  }
  const Bytes payload = ctx_.flash.ChunkListPayload(ctx_.options.flash_code, ctx_.options.aux_byte);
  reply.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  reply.push_back(static_cast<std::uint8_t>(payload.size()));
  reply.insert(reply.end(), payload.begin(), payload.end());
  append_crc(reply, payload.data(), payload.size());
  ctx_.Reply(std::move(reply), at, Phase::kCommand);
}

void RawSide::DoAddress(const std::vector<std::string>& words, Nanos at) {
  std::uint32_t address = 0;
  // The checks run left to right, so the flash address is touched only when the number has parsed.
  const bool ok = words.size() == 2 && parse_u32(words[1], &address) &&
                  ctx_.flash.SetAddress(address) == StageResult::kOk;
  Answer(ok ? kRawAccept : kRawReject, at);
}

void RawSide::DoMove(const std::vector<std::string>& words, Nanos at) {
  std::uint32_t id = 0;
  std::uint32_t second = 0;
  const bool ok = words.size() == 3 && parse_u32(words[1], &id) && parse_u32(words[2], &second) &&
                  ctx_.flash.MoveChunk(id, second) == StageResult::kOk;
  if (ok) ++ctx_.stats.moves;
  Answer(ok ? kRawAccept : kRawReject, at);
}

void RawSide::DoTransfer(const std::vector<std::string>& words, Nanos at) {
  std::int32_t length = 0;
  // A negative length counts as 0 in the room check. It is then accepted like a length of 0,
  // without entering transfer mode.
  if (words.size() != 2 || !parse_i32(words[1], &length) ||
      ctx_.flash.CheckRoom(static_cast<std::uint64_t>(std::max(length, 0))) != StageResult::kOk) {
    Answer(kRawReject, at);
    return;
  }
  ++ctx_.stats.transfers;
  Answer(kRawAccept, at);
  if (length <= 0) return;  // the tool sends no block at all
  transfer_ = Transfer{};
  transfer_.total = static_cast<std::uint32_t>(length);
  mode_ = Mode::kTransfer;
}

// Collects one block and its CRC, then answers it. With a total of kBlockSize + 10, the first
// block needs kBlockSize + 4 bytes and the second 10 + 4 = 14. The time limit runs from a block's
// first byte, so a pause between blocks does not end the transfer, while a late byte inside a
// block does.
bool RawSide::OnTransferByte(std::uint8_t byte, Nanos at) {
  Transfer& t = transfer_;
  const std::uint32_t block_length = std::min<std::uint32_t>(kBlockSize, t.total - static_cast<std::uint32_t>(t.received.size()));
  const std::size_t need = block_length + kCrcSize;
  if (t.block.empty()) {
    t.block_started = at;
  } else if (at > t.block_started + ctx_.WireTime(need) + kPartialInputGrace) {
    return false;  // the tool gave up on this transfer
  }
  t.block.push_back(byte);
  if (t.block.size() < need) return true;

  const bool intact = read_be32(t.block.data() + block_length) == crc32_of(t.block.data(), static_cast<int>(block_length));
  // The dice are thrown for every complete block, whether its CRC matched or not.
  const bool refused = ctx_.dice.Strike(ctx_.options.faults.raw_block_error_rate, Phase::kTransfer);
  if (intact && !refused) {
    t.received.insert(t.received.end(), t.block.begin(), t.block.begin() + block_length);
    Answer(kRawAccept, at, Phase::kTransfer);
  } else {
    Answer(kRawReject, at, Phase::kTransfer);
  }
  // A refused block leaves received as it was, so the next bytes are measured as the same block
  // sent again.
  t.block.clear();
  // Data is staged only once all of it has arrived; a transfer that is broken off leaves nothing
  // in the flash staging.
  if (t.received.size() == t.total) {
    ctx_.flash.Append(t.received.data(), t.received.size());  // room was checked when it began
    mode_ = Mode::kLine;
  }
  return true;
}

void RawSide::DoBurn(Nanos at) {
  std::uint32_t burnt = 0;
  const bool fails = ctx_.options.faults.burn_fails;
  // With burn_fails set the command is still accepted here; the failure reaches the tool later,
  // from OnTime.
  if (ctx_.flash.Burn(&burnt, !fails) != StageResult::kOk) {
    Answer(kRawReject, at);
    return;
  }
  ++ctx_.stats.burns;
  ctx_.stats.last_burn_bytes = burnt;
  Answer(kRawAccept, at);
  // Widening to Nanos before multiplying matters: 5000 ms is 5,000,000,000 ns, more than 32 bits
  // hold.
  const Nanos quiet = Nanos{ctx_.options.burn_quiet_ms} * kNanosPerMs;
  burn_.Start(burnt, ctx_.options.burn_report_kib, Nanos{ctx_.options.burn_report_interval_ms} * kNanosPerMs,
              at + quiet);
}

// Several events may have come due since the last call, so the loop drains them all. Each reply is
// stamped with the event's own time rather than now, which keeps the reports evenly spaced when
// the caller is late.
void RawSide::OnTime(Nanos now) {
  while (const auto event = burn_.Poll(now)) {
    if (event->finished) {
      Answer(kBurnMarkFinished, event->at, Phase::kBurn);
      continue;
    }
    // The mark, the digits and two bytes the tool does not read.
    Bytes report{kBurnMarkProgress};
    const std::string digits = burn_digits(event->kib) + "\r\n";
    report.insert(report.end(), digits.begin(), digits.end());
    ctx_.Reply(std::move(report), event->at, Phase::kBurn);
    // The failure follows the first progress report, and stopping the schedule keeps a finished
    // mark from coming after it.
    if (ctx_.options.faults.burn_fails) {
      Bytes failure{kBurnMarkFailed};
      failure.insert(failure.end(), kBurnFailureText, kBurnFailureText + kRawBurnErrorTailSize);
      ctx_.Reply(std::move(failure), event->at, Phase::kBurn);
      burn_.Stop();
    }
  }
}

void RawSide::DoDump(const std::vector<std::string>& words, Nanos at) {
  const std::uint32_t flash_size = ctx_.flash.size();
  if (version() != kUnreportedVersion && version() < kRawBlockDumpVersion) {
    // The stream form knows no range: it always sends the whole flash.
    Bytes total;
    append_be32(total, flash_size);
    ctx_.Reply(std::move(total), at, Phase::kCommand);
    ++ctx_.stats.dumps;
    mode_ = Mode::kDumpStreamGo;
    return;
  }
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  const bool parsed = words.size() == 1 || (words.size() == 3 && parse_u32(words[1], &offset) && parse_u32(words[2], &size));
  // The sum is taken in 64 bits: offset 0x10 with size 0xFFFFFFF8 would wrap to 8 in 32 bits and
  // pass as in range.
  const bool in_range = offset <= flash_size && std::uint64_t{offset} + size <= flash_size;
  // A size of 0 means everything from the offset to the end of the flash. A total of 0 stands for
  // a refused or empty range and starts no dump.
  const std::uint32_t total = !parsed || !in_range ? 0 : (size != 0 ? size : flash_size - offset);
  const bool announces_total = size == 0 || version() < kRawCheckedHeaderVersion;
  if (announces_total) {
    Bytes reply;
    append_be32(reply, total);
    ctx_.Reply(std::move(reply), at, Phase::kCommand);
  }
  if (total == 0) return;
  ++ctx_.stats.dumps;
  dump_ = Dump{};
  dump_.offset = offset;
  dump_.total = total;
  // Rounds up, so kBlockSize + 1 bytes make two blocks, the last one a single byte long.
  dump_.count = (total + kBlockSize - 1) / kBlockSize;
  mode_ = Mode::kDumpBlocks;
}

// The whole flash is queued as one reply, so the box is back at the command line at once, while
// the bytes are still going out.
bool RawSide::OnDumpStreamByte(std::uint8_t byte, Nanos at) {
  if (byte != kRawAccept) return false;
  const Bytes& flash = ctx_.flash.bytes();
  Bytes stream(flash);
  if (!ctx_.options.faults.raw_stream_without_crc) append_crc(stream, flash.data(), flash.size());
  ctx_.Reply(std::move(stream), at, Phase::kDump);
  mode_ = Mode::kLine;
  return true;
}

// Each block goes through the same cycle: header request, header, block, block reply. From
// kRawCheckedHeaderVersion on, the tool must also accept the header before the block follows;
// below it, header and block go out together.
bool RawSide::OnDumpBlockByte(std::uint8_t byte, Nanos at) {
  switch (dump_.step) {
    case DumpStep::kWaitHeaderRequest:
      if (byte != kRawSendHeader) return false;
      SendDumpHeader(at);
      if (version() >= kRawCheckedHeaderVersion) {
        dump_.step = DumpStep::kWaitHeaderAnswer;
      } else {
        SendDumpBlock(at);
      }
      return true;
    case DumpStep::kWaitHeaderAnswer:
      if (byte == kRawSendHeader) {
        // The tool refused the header; it asks for it again with a second "H".
        dump_.step = DumpStep::kWaitHeaderRequest;
        return true;
      }
      if (byte != kRawHeaderAccepted) return false;
      SendDumpBlock(at);
      return true;
    case DumpStep::kWaitBlockReply:
      return TakeDumpReply(byte, at);
  }
  return false;
}

// The header is 8 bytes, or 16 when index and length are each followed by a check word, also
// grouped in that order: both values first, then both checks.
void RawSide::SendDumpHeader(Nanos at) {
  const std::uint32_t length = std::min(kBlockSize, dump_.total - dump_.index * kBlockSize);
  Bytes header;
  append_be32(header, dump_.index);
  append_be32(header, length);
  if (version() >= kRawCheckedHeaderVersion) {
    append_be32(header, raw_header_check(dump_.index));
    append_be32(header, raw_header_check(length));
  }
  ctx_.Reply(std::move(header), at, Phase::kDump);
}

void RawSide::SendDumpBlock(Nanos at) {
  const std::uint32_t start = dump_.index * kBlockSize;
  const std::uint32_t length = std::min(kBlockSize, dump_.total - start);
  const std::uint8_t* data = ctx_.flash.bytes().data() + dump_.offset + start;
  Bytes block;
  // An erased block travels as a short tag, and the CRC then covers the tag, not the 0xFF bytes it
  // stands for. The header still gives the full block length.
  if (all_erased(data, length)) {
    block.assign(kRawBlankTag, kRawBlankTag + kRawBlankTagSize);
  } else {
    block.assign(data, data + length);
  }
  append_crc(block, block.data(), block.size());
  // The flip comes after the CRC was appended and hits its last byte, so the tool sees a mismatch.
  if (ctx_.dice.Strike(ctx_.options.faults.raw_dump_block_corrupt_rate, Phase::kDump)) block.back() ^= 0x01;
  ctx_.Reply(std::move(block), at, Phase::kDump);
  dump_.step = DumpStep::kWaitBlockReply;
  dump_.reply.clear();
}

// Gathers the tool's fixed-size block reply: accept or reject, the block index and a CRC over
// both. Another first byte, or one arriving after the time limit, ends the dump.
bool RawSide::TakeDumpReply(std::uint8_t byte, Nanos at) {
  Bytes& reply = dump_.reply;
  if (reply.empty()) {
    if (byte != kRawAccept && byte != kRawReject) return false;
    dump_.reply_started = at;
  } else if (at > dump_.reply_started + ctx_.WireTime(kRawBlockReplySize) + kPartialInputGrace) {
    return false;
  }
  reply.push_back(byte);
  if (reply.size() < kRawBlockReplySize) return true;

  // An accept with a wrong index or CRC counts as a reject, so index stays and the same block is
  // offered again.
  bool accepted = reply[0] == kRawAccept && read_be32(reply.data() + 1) == dump_.index &&
                  read_be32(reply.data() + kRawBlockReplyCrcOffset) == crc32_of(reply.data(), kRawBlockReplyCrcOffset);
  if (accepted && !dump_.repeated && std::int64_t{dump_.index} == ctx_.options.faults.raw_dump_repeat_block) {
    // This "O" reaches the box garbled: the block goes out once more.
    dump_.repeated = true;
    accepted = false;
  }
  // Sent again after the next "H" unless the tool took it.
  if (accepted) ++dump_.index;
  dump_.step = DumpStep::kWaitHeaderRequest;
  // This is the dump's normal end; index reaches count only when the last block has been accepted.
  if (dump_.index == dump_.count) mode_ = Mode::kLine;
  return true;
}

}  // namespace emu::detail
