/*
 * Plays the box's end of the packet protocol. Feed sorts incoming bytes into console text and
 * packets, OnPacket routes a packet by its kind, its sequence number and serving_, and Execute
 * runs a new command and keeps its answer for repeats. A transfer, burn or dump command sets
 * serving_, which decides what later packets mean. Burn reports come from OnTime instead, driven
 * by the clock. Outgoing packets pass through SendPacket, which also simulates loss and damage.
 */
#include "emulator/packet_side.h"

#include <algorithm>
#include <cstring>

#include "emulator/lzma_decode.h"
#include "link/crc32.h"
#include "link/error_code.h"
#include "link/packet.h"
#include "protocol/command_support.h"
#include "protocol/packet_commands.h"

namespace emu::detail {
namespace {

// The tag is used up while hunting, so header_ collects only the bytes that follow it.
constexpr std::size_t kHeaderAfterTag = kPacketHeaderSize - kPacketTagSize;
// A compressed stream may be a little longer than its data; nothing sane is
// longer than the flash by more than this.
constexpr std::uint32_t kCompressedSlack = 0x10000;

// These builders size their vector first and write into it. A range insert at
// the end of a full vector also moves the (empty) tail behind the insertion
// point; GCC 12 at -O3 cannot see that it is empty and reports an overflow
// that cannot happen.
void append_be32(Bytes& out, std::uint32_t value) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  write_be32(out.data() + at, value);
}

Bytes be32_bytes(std::uint32_t value) {
  Bytes out(4);
  write_be32(out.data(), value);
  return out;
}

std::uint32_t code_of(StageResult result) {
  switch (result) {
    case StageResult::kOk:
      return 0;
    case StageResult::kBadParameter:
      return kStbParameterError;
    case StageResult::kAddressOverflow:
      return kStbAddressOverflow;
    case StageResult::kAddressNotSet:
      return kStbAddressNotInit;
    case StageResult::kChunkNotFound:
      return kStbChunkNotFound;
    case StageResult::kNothingToBurn:
      return kStbNothingToBurn;
    case StageResult::kNoRoom:
      return kStbNotEnoughBuffer;
  }
  return kStbParameterError;
}

// Block number, the mark and a progress report's digits, then a NUL: the
// form of burn reports.
Bytes burn_report(std::uint8_t mark, const std::string& digits = {}) {
  // Two digits make a report of 4 + 1 + 2 + 1 = 8 bytes; the finished and failed reports have no
  // digits and take 6.
  Bytes data = be32_bytes(0);
  data.push_back(mark);
  data.insert(data.end(), digits.begin(), digits.end());
  data.push_back(0);
  return data;
}

}  // namespace

// ---------------------------------------------------------------------------

PacketReceiver::Step PacketReceiver::Feed(std::uint8_t byte, Nanos at, Nanos byte_time) {
  Step step;
  // A packet that stopped half-way is given up: the tool has moved on.
  if (state_ != State::kHunt && at > deadline_) state_ = State::kHunt;
  // After a timeout this byte is handled as a hunting byte and may open a new tag. The bytes
  // collected for the old packet are dropped, not returned as text.
  switch (state_) {
    case State::kHunt:
      if (byte == kPacketTag[tag_matched_]) {
        if (++tag_matched_ == sizeof kPacketTag) {
          tag_matched_ = 0;
          StartHeader(at, byte_time);
        }
        return step;
      }
      // The letters held so far were text after all; an H starts a new match.
      step.text.assign(kPacketTag, kPacketTag + tag_matched_);
      // With two letters held, an ordinary byte releases three bytes of text, while the first tag
      // letter releases two and is itself held.
      tag_matched_ = 0;
      // Going back to one matched letter is enough only for a tag whose first letter does not
      // occur in it again.
      if (byte == kPacketTag[0]) {
        tag_matched_ = 1;
      } else {
        step.text.push_back(byte);
      }
      return step;
    case State::kHeader:
      header_.push_back(byte);
      if (header_.size() == kHeaderAfterTag) EndHeader(step, at, byte_time);
      return step;
    case State::kData:
      body_.push_back(byte);
      if (body_.size() == body_need_) EndData(step);
      return step;
  }
  return step;
}

void PacketReceiver::StartHeader(Nanos at, Nanos byte_time) {
  state_ = State::kHeader;
  header_.clear();
  // Set once for the whole header, from the time of the last tag byte, and not renewed by later
  // bytes.
  deadline_ = at + byte_time * kHeaderAfterTag + kPartialInputGrace;
}

void PacketReceiver::EndHeader(Step& step, Nanos at, Nanos byte_time) {
  std::uint8_t header[kPacketHeaderSize];
  std::memcpy(header, kPacketTag, kPacketTagSize);
  std::memcpy(header + kPacketTagSize, header_.data(), kHeaderAfterTag);
  // Back to hunting before the checks, so that each early return leaves the receiver ready for the
  // next packet.
  state_ = State::kHunt;
  if (crc32_of(header + kPacketKindOffset, kPacketHeaderCoveredBytes) != read_be32(header + kPacketHeaderCrcOffset)) {
    step.rejected = true;
    return;
  }
  pkt_parse_header(header, packet_);
  const bool blank = pkt_is_blank(packet_.kind, packet_.blank);
  // The length is limited before any body byte is accepted, because EndData copies into
  // packet_.data. A blank packet must at least hold its block number, or the fill count in EndData
  // would fall below zero.
  if (packet_.length > kMaxReceivedLength || (blank && packet_.length < kPacketNumberSize)) {
    step.rejected = true;
    return;
  }
  const std::size_t wire_length = pkt_wire_length(packet_.kind, packet_.blank, packet_.length);
  // The CRC always follows, so even a packet without data waits for a body. For a blank packet the
  // wire carries less than `length` says.
  body_need_ = wire_length + kPacketCrcSize;
  body_.clear();
  state_ = State::kData;
  deadline_ = at + byte_time * body_need_ + kPartialInputGrace;
}

void PacketReceiver::EndData(Step& step) {
  state_ = State::kHunt;
  const std::size_t wire_length = body_need_ - kPacketCrcSize;
  // The CRC covers the bytes that travelled, so it is checked before a blank packet is filled out.
  if (crc32_of(body_.data(), static_cast<int>(wire_length)) != read_be32(body_.data() + wire_length)) {
    step.rejected = true;
    return;
  }
  std::memcpy(packet_.data, body_.data(), wire_length);
  if (pkt_is_blank(packet_.kind, packet_.blank)) {
    // From here on a blank packet looks like an ordinary one: its block number, then 0xFF up to
    // `length`.
    std::memset(packet_.data + kPacketNumberSize, 0xFF, packet_.length - kPacketNumberSize);
  }
  step.packet = packet_;
}

// ---------------------------------------------------------------------------

void PacketSide::OnByte(std::uint8_t byte, Nanos at) {
  // Probe bytes are answered as they come, whatever letters they are.
  if (!receiver_.InPacket() && probe_.Expects(at)) {
    probe_answer(ctx_, probe_, byte, at, true);
    return;
  }
  // A step never holds both text and a packet, so the order of the two handlers below does not
  // matter.
  PacketReceiver::Step step = receiver_.Feed(byte, at, ctx_.byte_time);
  if (step.rejected) ++ctx_.stats.packets_rejected;
  for (std::uint8_t text : step.text) OnTextByte(text, at);
  if (step.packet) OnPacket(*step.packet, at);
}

void PacketSide::OnTextByte(std::uint8_t byte, Nanos at) {
  // OnByte skips its own probe test while a packet is coming in; a byte that turns out to be text
  // after all is tested here.
  if (probe_.Expects(at)) {
    probe_answer(ctx_, probe_, byte, at, true);
    return;
  }
  const ConsoleStep step = console_feed(ctx_, line_, byte, at);
  if (!step.line) return;
  if (const auto probe_length = comtest_length(*step.line)) {
    probe_.Start(*probe_length, at);
    // A new connection: whatever was being served is over, and the tool's
    // sequence numbers may start again from anywhere.
    have_command_ = false;
    // A running burn is not stopped by this: its reports follow burn_ and burn_sequence_, not
    // serving_.
    serving_ = Serving::kNone;
  }
}

Phase PacketSide::PhaseOf(const StbPacket& packet) const {
  // The phase selects which faults may strike. A request can belong to a dump or a transfer, so
  // only serving_ can tell them apart.
  switch (packet.kind) {
    case PKT_DATA:
      return Phase::kTransfer;
    case PKT_REQUEST:
      return serving_ == Serving::kDump ? Phase::kDump : Phase::kTransfer;
    default:
      return Phase::kCommand;
  }
}

void PacketSide::OnPacket(const StbPacket& packet, Nanos at) {
  const Phase phase = PhaseOf(packet);
  const FaultOptions& faults = ctx_.options.faults;
  // A corrupted packet fails its CRC here and is dropped like a lost one.
  if (ctx_.dice.Strike(faults.corrupt_packet_rate, phase) || ctx_.dice.Strike(faults.drop_packet_rate, phase)) return;

  // Commands skip the sequence check below, because they are what sets the current number.
  if (packet.kind == PKT_COMMAND) {
    OnCommand(packet, at);
    return;
  }
  // Everything else belongs to the command being served, or to nothing.
  if (!have_command_ || packet.sequence != sequence_) return;
  // Answers carry the attempt number of the packet they answer. It is taken after the sequence
  // check, so a stale packet cannot change it.
  attempt_ = packet.attempt;
  switch (packet.kind) {
    case PKT_DATA:
      if (serving_ == Serving::kTransfer) OnTransferData(packet, at);
      break;
    case PKT_REQUEST:
      if (packet.length < kPacketNumberSize) break;
      // A request during a transfer is answered with the last block received in order, which tells
      // the tool where to go on.
      if (serving_ == Serving::kTransfer) Acknowledge(transfer_.next_block - 1, at);
      if (serving_ == Serving::kDump) OnDumpRequest(read_be32(packet.data), at);
      break;
    case PKT_STATUS:
      // An abort gets no answer, and it leaves a burn alone.
      if (packet.length >= 1 && packet.data[0] == kStatusAbort &&
          (serving_ == Serving::kTransfer || serving_ == Serving::kDump)) {
        serving_ = Serving::kNone;
      }
      break;
    default:
      break;
  }
}

void PacketSide::OnCommand(const StbPacket& packet, Nanos at) {
  const std::string text(packet.data, packet.data + packet.length);
  // Set before the repeat check, so a repeated answer carries the new attempt number.
  attempt_ = packet.attempt;
  // Number and text must both match: a second "burn" under number 5 is a repeat, but "chunk" under
  // number 5 is a new command.
  if (have_command_ && packet.sequence == sequence_ && text == command_text_) {
    // The tool missed our answer: answer again, do nothing twice.
    ++ctx_.stats.command_retries;
    AnswerAgain(at);
    return;
  }
  have_command_ = true;
  sequence_ = packet.sequence;
  command_text_ = text;
  // This also gives up an unfinished transfer, whose blocks would reach the flash model only
  // through FinishTransfer.
  serving_ = Serving::kNone;
  ctx_.LogCommand(text);

  const FaultOptions& faults = ctx_.options.faults;
  // The option is a prefix: "transfer" also catches "transfer -z 5000 1200". The command is not
  // executed, and its repeats get the same stored failure.
  if (!faults.status1_command.empty() && text.rfind(faults.status1_command, 0) == 0) {
    ctx_.dice.Count();
    ConcludeStatus(kStatusFailed, faults.status1_code, at);
    return;
  }
  Execute(text, at);
}

void PacketSide::Execute(const std::string& text, Nanos at) {
  const std::vector<std::string> words = split_words(text);
  const std::string verb = words.empty() ? std::string() : words[0];
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  if (verb == "version" && words.size() == 1) {
    Outcome outcome;
    outcome.is_data = true;
    // Data answers open with a block number, which is 0 for these answers of a single block.
    outcome.data = be32_bytes(0);
    append_be32(outcome.data, ctx_.options.protocol_version);
    Conclude(std::move(outcome), at);
  } else if (verb == "chunk" && words.size() == 1) {
    Outcome outcome;
    outcome.is_data = true;
    outcome.data = be32_bytes(0);
    const Bytes payload = ctx_.flash.ChunkListPayload(ctx_.options.flash_code, ctx_.options.aux_byte);
    outcome.data.insert(outcome.data.end(), payload.begin(), payload.end());
    Conclude(std::move(outcome), at);
  } else if (verb == "address" && words.size() == 2 && parse_u32(words[1], &first)) {
    ConcludeStage(ctx_.flash.SetAddress(first), at);
  } else if (verb == "move" && words.size() == 3 && parse_u32(words[1], &first) && parse_u32(words[2], &second)) {
    const StageResult result = ctx_.flash.MoveChunk(first, second);
    if (result == StageResult::kOk) ++ctx_.stats.moves;
    ConcludeStage(result, at);
  } else if (verb == "transfer") {
    DoTransfer(words, at);
  } else if (verb == "burn" && words.size() == 1) {
    DoBurn(at);
  } else if (verb == "dump") {
    DoDump(words, at);
  } else if (verb == "reboot" && words.size() == 1) {
    reboot(ctx_, burn_);
    ConcludeStatus(kStatusOk, 0, at);
  } else if (verb == "address" || verb == "move") {
    // Reached when the arguments above did not fit. Other verbs with surplus words, such as "burn
    // 1", are reported as not recognised; transfer and dump check their own words.
    ConcludeStatus(kStatusFailed, kStbParameterError, at);
  } else {
    ConcludeStatus(kStatusFailed, kErrCommandNotRecognised, at);
  }
}

void PacketSide::Conclude(Outcome outcome, Nanos at) {
  // Stored before sending, because SendPacket may drop the packet and the repeat is then answered
  // from here. The parameter is a copy, so AnswerAgain can pass outcome_ itself.
  outcome_ = std::move(outcome);
  if (outcome_.is_data) {
    SendData(outcome_.data, at, Phase::kCommand, sequence_);
  } else {
    SendStatus(outcome_.status, outcome_.value, at, Phase::kCommand);
  }
}

void PacketSide::ConcludeStatus(std::uint8_t status, std::uint32_t value, Nanos at) {
  Outcome outcome;
  outcome.status = status;
  outcome.value = value;
  Conclude(std::move(outcome), at);
}

void PacketSide::ConcludeStage(StageResult result, Nanos at) {
  if (result == StageResult::kOk) {
    ConcludeStatus(kStatusOk, 0, at);
  } else {
    ConcludeStatus(kStatusFailed, code_of(result), at);
  }
}

void PacketSide::AnswerAgain(Nanos at) {
  // A refused burn never sets this mode, so its repeat falls through to the stored refusal.
  if (serving_ == Serving::kBurn) {
    // A repeated burn asks how the burn is going; it never burns again.
    if (burn_.active()) {
      SendStatus(kStatusWorking, 0, at, Phase::kCommand);
    } else if (ctx_.options.faults.burn_fails) {
      // Tested only once burn_ is idle, so a burn that is going to fail still counts as working
      // until OnTime has stopped it.
      SendStatus(kStatusFailed, kErrBurn, at, Phase::kCommand);
    } else {
      SendStatus(kStatusFinished, 0, at, Phase::kCommand);
    }
    return;
  }
  // A repeated transfer command gets its stored OK again, and the blocks received so far are kept.
  Conclude(outcome_, at);
}

// ---------------------------------------------------------------------------
// Transfer

void PacketSide::DoTransfer(const std::vector<std::string>& words, Nanos at) {
  // Two forms exist: "transfer 5000" for plain data, and "transfer -z 5000 1200" for 1200 bytes on
  // the line that decode to 5000.
  const bool compressed = words.size() == 4 && words[1] == "-z";
  std::int32_t length = 0;
  std::int32_t packed = 0;
  const bool parsed = compressed ? parse_i32(words[2], &length) && parse_i32(words[3], &packed)
                                 : words.size() == 2 && parse_i32(words[1], &length);
  const bool sane = parsed && length >= 0 && packed >= 0 &&
                    (!compressed || (packed > 0 && std::uint64_t(packed) <= ctx_.flash.size() + kCompressedSlack));
  if (!sane) {
    ConcludeStatus(kStatusFailed, kStbParameterError, at);
    return;
  }
  // Room is checked for the decoded size before any block is sent, so a transfer that cannot fit
  // is refused at the start.
  const StageResult room = ctx_.flash.CheckRoom(static_cast<std::uint64_t>(length));
  if (room != StageResult::kOk) {
    ConcludeStage(room, at);
    return;
  }
  ++ctx_.stats.transfers;
  if (compressed) ++ctx_.stats.compressed_transfers;
  transfer_ = Transfer{};
  transfer_.compressed = compressed;
  transfer_.uncompressed = static_cast<std::uint32_t>(length);
  // Counts bytes on the line: 1200 in the example above, while `uncompressed` holds 5000.
  transfer_.expected = static_cast<std::uint32_t>(compressed ? packed : length);
  // With nothing to receive the transfer is complete at once, and FinishTransfer is never called
  // for it.
  transfer_.done = transfer_.expected == 0;
  serving_ = Serving::kTransfer;
  ConcludeStatus(kStatusOk, 0, at);
}

void PacketSide::OnTransferData(const StbPacket& packet, Nanos at) {
  if (packet.length < kPacketNumberSize) return;
  Transfer& t = transfer_;
  const std::uint32_t block = read_be32(packet.data);
  // With next_block at 4, a repeated block 2 is acknowledged as 2 and an early block 6 as 3;
  // neither changes the received data.
  if (t.done || block != t.next_block) {
    // A repeat of a block we have is acknowledged again; anything else is
    // answered with the last block received in order.
    Acknowledge(block < t.next_block ? block : t.next_block - 1, at);
    return;
  }
  const std::size_t payload = packet.length - kPacketNumberSize;
  if (t.received.size() + payload > t.expected) {
    // Blocks that still arrive after this go unanswered until a new command.
    serving_ = Serving::kNone;
    SendStatus(kStatusFailed, kStbNotEnoughBuffer, at, Phase::kTransfer);
    return;
  }
  t.received.insert(t.received.end(), packet.data + kPacketNumberSize, packet.data + packet.length);
  ++t.next_block;
  // The last block is acknowledged only after the data has been decoded and staged, so a failure
  // takes the place of that acknowledgement.
  if (t.received.size() == t.expected && !FinishTransfer()) {
    ++ctx_.stats.transfer_failures;
    serving_ = Serving::kNone;
    SendStatus(kStatusFailed, kStbParameterError, at, Phase::kTransfer);
    return;
  }
  Acknowledge(block, at);
}

bool PacketSide::FinishTransfer() {
  Transfer& t = transfer_;
  t.done = true;
  Bytes decoded;
  const Bytes* staged = &t.received;
  if (t.compressed) {
    // The stream must decode to exactly the announced length; a shorter or longer result fails the
    // transfer.
    if (!lzma_alone_decode(t.received, t.uncompressed, &decoded)) return false;
    staged = &decoded;
  }
  // This only stages the data, which reaches the flash with a later burn command.
  const bool stored = ctx_.flash.Append(staged->data(), staged->size()) == StageResult::kOk;
  // Released only after Append, because `staged` may point at these bytes.
  t.received = Bytes{};
  return stored;
}

// The value field of the status carries the block number.
void PacketSide::Acknowledge(std::uint32_t block, Nanos at) { SendStatus(kStatusOk, block, at, Phase::kTransfer); }

// ---------------------------------------------------------------------------
// Burn

void PacketSide::DoBurn(Nanos at) {
  std::uint32_t burnt = 0;
  // When the burn is set to fail, the model still checks and empties the staging area but leaves
  // the flash unchanged.
  const StageResult result = ctx_.flash.Burn(&burnt, !ctx_.options.faults.burn_fails);
  if (result != StageResult::kOk) {
    ConcludeStage(result, at);
    return;
  }
  ++ctx_.stats.burns;
  ctx_.stats.last_burn_bytes = burnt;
  serving_ = Serving::kBurn;
  // Kept apart from sequence_, which a later command may change while the reports of this burn are
  // still going out.
  burn_sequence_ = sequence_;
  ConcludeStatus(kStatusOk, 0, at);
  const Nanos quiet = Nanos{ctx_.options.burn_quiet_ms} * kNanosPerMs;
  // Started after the OK has been sent; the last argument holds the reports back by the quiet
  // time.
  burn_.Start(burnt, ctx_.options.burn_report_kib, Nanos{ctx_.options.burn_report_interval_ms} * kNanosPerMs,
              at + quiet);
}

void PacketSide::OnTime(Nanos now) {
  // Sends every report that is due, each stamped with its own time rather than `now`, so a late
  // call does not shift them.
  while (const auto event = burn_.Poll(now)) {
    if (event->finished) {
      SendData(burn_report(kBurnMarkFinished), event->at, Phase::kBurn, burn_sequence_);
      continue;
    }
    SendData(burn_report(kBurnMarkProgress, burn_digits(event->kib)), event->at, Phase::kBurn, burn_sequence_);
    if (ctx_.options.faults.burn_fails) {
      SendData(burn_report(kBurnMarkFailed), event->at, Phase::kBurn, burn_sequence_);
      // A failing burn sends one progress report and then the failure; without the stop, more
      // progress would follow.
      burn_.Stop();
    }
  }
}

// ---------------------------------------------------------------------------
// Dump

void PacketSide::DoDump(const std::vector<std::string>& words, Nanos at) {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  const std::uint32_t flash_size = ctx_.flash.size();
  const bool parsed = words.size() == 3 && parse_u32(words[1], &offset) && parse_u32(words[2], &size);
  // The sum is made in 64 bits so that it cannot wrap. An offset equal to the flash size passes
  // with size 0 and gives an empty dump.
  if (!parsed || offset > flash_size || std::uint64_t{offset} + size > flash_size) {
    ConcludeStatus(kStatusFailed, kStbParameterError, at);
    return;
  }
  ++ctx_.stats.dumps;
  dump_.offset = offset;
  // Size 0 means up to the end: offset 0x1F0000 in a 2 MiB flash gives 0x10000 bytes.
  dump_.total = size != 0 ? size : flash_size - offset;
  serving_ = Serving::kDump;
  ConcludeStatus(kStatusOk, 0, at);
}

void PacketSide::OnDumpRequest(std::uint32_t block, Nanos at) {
  // Block 0 carries the total size; the data starts with block 1.
  if (block == 0) {
    Bytes header = be32_bytes(0);
    append_be32(header, dump_.total);
    SendData(header, at, Phase::kDump, sequence_);
    return;
  }
  // Each request names its block and no position is kept, so a repeated request simply reads the
  // same place again.
  const std::uint64_t start = std::uint64_t{block - 1} * kBlockSize;
  if (start >= dump_.total) {
    // A request past the end is how the tool learns that the dump is complete. serving_ stays set,
    // so the request can be repeated if this answer is lost.
    SendStatus(kStatusFinished, 0, at, Phase::kDump);
    return;
  }
  const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlockSize, dump_.total - start));
  const std::uint8_t* bytes = ctx_.flash.bytes().data() + dump_.offset + start;
  // A block of nothing but 0xFF is sent as its number alone, which saves line time on erased
  // flash.
  if (std::all_of(bytes, bytes + length, [](std::uint8_t b) { return b == 0xFF; })) {
    SendBlank(block, kPacketNumberSize + length, at);
    return;
  }
  Bytes data = be32_bytes(block);
  data.insert(data.end(), bytes, bytes + length);
  SendData(data, at, Phase::kDump, sequence_);
}

// ---------------------------------------------------------------------------
// Packets out

void PacketSide::SendStatus(std::uint8_t status, std::uint32_t value, Nanos at, Phase phase) {
  // One status byte and a four-byte value, so 5 bytes of data.
  Bytes data{status};
  append_be32(data, value);
  SendPacket(PKT_STATUS, 0, static_cast<std::uint32_t>(data.size()), data, sequence_, at, phase);
}

void PacketSide::SendData(const Bytes& data, Nanos at, Phase phase, std::uint32_t sequence) {
  // The sequence is a parameter because burn reports use the number of the burn command, not the
  // current one.
  SendPacket(PKT_DATA, 0, static_cast<std::uint32_t>(data.size()), data, sequence, at, phase);
}

void PacketSide::SendBlank(std::uint32_t block, std::uint32_t length, Nanos at) {
  // Only the block number travels; `length` tells the tool how much 0xFF it stands for.
  SendPacket(PKT_DATA, 1, length, be32_bytes(block), sequence_, at, Phase::kDump);
}

void PacketSide::SendPacket(std::uint8_t kind, std::uint8_t blank, std::uint32_t length, const Bytes& wire_data,
                            std::uint32_t sequence, Nanos at, Phase phase) {
  StbPacket fields;
  fields.kind = kind;
  fields.blank = blank;
  fields.sequence = sequence;
  fields.attempt = attempt_;
  // For a blank packet this is larger than wire_data, which holds just the block number.
  fields.length = length;
  std::uint8_t header[kPacketHeaderSize];
  pkt_build_header(fields, header);

  Bytes wire(header, header + kPacketHeaderSize);
  wire.insert(wire.end(), wire_data.begin(), wire_data.end());
  // Covers only the data; the header has a CRC of its own. It is appended even when there is no
  // data.
  append_be32(wire, crc32_of(wire_data.data(), static_cast<int>(wire_data.size())));

  const FaultOptions& faults = ctx_.options.faults;
  // Loss is decided first, and a dropped packet gets no roll for damage.
  if (ctx_.dice.Strike(faults.drop_packet_rate, phase)) return;
  if (ctx_.dice.Strike(faults.corrupt_packet_rate, phase)) {
    // Flips one bit anywhere in the packet, so the damage may hit the tag, the header, the data or
    // either CRC.
    wire[ctx_.dice.Below(static_cast<std::uint32_t>(wire.size()))] ^= static_cast<std::uint8_t>(1u << ctx_.dice.Below(8));
  }
  ctx_.Reply(std::move(wire), at, phase);
}

}  // namespace emu::detail
