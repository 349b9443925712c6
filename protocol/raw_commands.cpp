#include "protocol/raw_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/big_endian.h"
#include "link/clock.h"
#include "link/crc32.h"
#include "link/serial.h"
#include "link/timing_table.h"
#include "protocol/chunk_reply.h"
#include "protocol/command_support.h"
#include "protocol/dispatch.h"
#include "protocol/silence.h"

namespace {

// A pause, not a wait on the box; every wait is in link/timing_table.h.
constexpr std::uint32_t kOpeningPauseMs = 100;

constexpr int kVersionBufferSize = 2048;
constexpr int kTransferRejectLimit = 5;
static_assert(sizeof kRawBlankTag == kRawBlankTagSize + 1);

bool read_bytes(BoxLink& link, std::uint8_t* buffer, int count, std::uint32_t timeout_ms) {
  return stb_read_wait(link, buffer, count, timeout_ms) == kOk;
}

bool read_be32_within(BoxLink& link, std::uint32_t* value, std::uint32_t timeout_ms) {
  std::uint8_t bytes[4];
  if (!read_bytes(link, bytes, 4, timeout_ms)) return false;
  *value = read_be32(bytes);
  return true;
}

bool read_be16_within(BoxLink& link, std::uint32_t* value, std::uint32_t timeout_ms) {
  std::uint8_t bytes[2];
  if (!read_bytes(link, bytes, 2, timeout_ms)) return false;
  *value = (std::uint32_t{bytes[0]} << 8) | bytes[1];
  return true;
}

bool write_all(BoxLink& link, const std::uint8_t* bytes, int count) { return stb_write(link, bytes, count) == count; }

std::uint32_t crc_of(const std::uint8_t* bytes, int count) { return crc32_of(bytes, count); }

// A clean receive side, then the echoed command text.
ErrorCode send_command(BoxLink& link, const char* text) {
  stb_purge(link);
  const int length = static_cast<int>(std::strlen(text));
  if (stb_send_echoed(link, reinterpret_cast<const std::uint8_t*>(text), length, link.WaitMs(timing::kRawEcho)) != kOk) {
    return kErrSendCommand;
  }
  return kOk;
}

// The pause, then the command.
ErrorCode open_command(BoxLink& link, const char* text) {
  link.clock().SleepMs(kOpeningPauseMs);
  return send_command(link, text);
}

// Opening, then one answer byte: "O" accepts, anything else is the box's error.
ErrorCode command_accepted(BoxLink& link, const char* text, std::uint32_t timeout_ms) {
  const ErrorCode code = open_command(link, text);
  if (code != kOk) return code;
  std::uint8_t answer = 0;
  if (!read_bytes(link, &answer, 1, timeout_ms)) return kErrReadTimeout;
  return answer == kRawAccept ? kOk : kErrTargetError;
}

// Header checks of the checked block dump.
ErrorCode read_header_checks(BoxLink& link, std::uint32_t index, std::uint32_t length, bool* hold) {
  std::uint32_t index_crc = 0;
  std::uint32_t length_crc = 0;
  if (!read_be32_within(link, &index_crc, link.WaitMs(timing::kRawHeaderField))) return kErrBoxSilent;
  if (!read_be32_within(link, &length_crc, link.WaitMs(timing::kRawLengthCheck))) return kErrBoxSilent;
  *hold = index_crc == raw_header_check(index) && length_crc == raw_header_check(length);
  return kOk;
}

// The blocks of a dump's announced total, each counted once by its index:
// the box sends a block again when our "O" for it reached it garbled.
class BlockTally {
 public:
  explicit BlockTally(std::uint32_t total) : total_(total), arrived_((total + kBlockSize - 1) / kBlockSize, false) {}

  // A header belongs to this dump when its index lies within the total and
  // its length is the one the total gives that index (only the last block
  // is shorter). Anything else would leave a hole or reach past the total.
  bool Fits(std::uint32_t index, std::uint32_t length) const {
    if (index >= arrived_.size()) return false;
    const std::uint32_t start = index * kBlockSize;
    return length == std::min(kBlockSize, total_ - start);
  }
  // True for a block not seen before; a repeat adds nothing.
  bool Take(std::uint32_t index, std::uint32_t length) {
    if (arrived_[index]) return false;
    arrived_[index] = true;
    received_ += length;
    return true;
  }
  std::uint32_t received() const { return received_; }
  bool complete() const { return received_ == total_; }

 private:
  std::uint32_t total_;
  std::uint32_t received_ = 0;
  std::vector<bool> arrived_;
};

enum class BlockRead { kAccepted, kRejected, kTooShort };

// Reads one announced block into `block` (kBlockSize bytes, cleared).
// A data block shorter than its 12-byte start can never be read: its bytes
// and CRC never make up those 12, so asking again would loop for ever.
BlockRead read_dump_block(BoxLink& link, std::uint8_t* block, std::uint32_t length) {
  if (!read_bytes(link, block, kRawBlockStartSize, link.WaitMs(timing::kRawBlockStart))) {
    return length < kRawBlockStartSize ? BlockRead::kTooShort : BlockRead::kRejected;
  }
  if (std::memcmp(block, kRawBlankTag, kRawBlankTagSize) == 0) {
    const std::uint32_t crc = read_be32(block + kRawBlankTagSize);
    if (crc != crc_of(block, kRawBlankTagSize)) return BlockRead::kRejected;
    std::memset(block, 0xFF, length);
    return BlockRead::kAccepted;
  }
  if (length < kRawBlockStartSize) return BlockRead::kTooShort;
  const int rest = static_cast<int>(length) - kRawBlockStartSize;
  if (!read_bytes(link, block + kRawBlockStartSize, rest, link.WaitMs(timing::kRawBlockRest))) return BlockRead::kRejected;
  std::uint32_t crc = 0;
  if (!read_be32_within(link, &crc, link.WaitMs(timing::kRawBlockCrc))) return BlockRead::kRejected;
  return crc == crc_of(block, static_cast<int>(length)) ? BlockRead::kAccepted : BlockRead::kRejected;
}

// The block reply, and with it the next header request when the dump goes
// on: one write puts them on the line back to back, as the box expects
// them, without a second turn through the driver.
bool send_block_reply(BoxLink& link, bool accepted, std::uint32_t index, bool ask_next_header) {
  std::uint8_t reply[kRawBlockReplySize + 1];
  reply[0] = accepted ? kRawAccept : kRawReject;
  write_be32(reply + 1, index);
  write_be32(reply + kRawBlockReplyCrcOffset, crc_of(reply, kRawBlockReplyCrcOffset));
  reply[kRawBlockReplySize] = kRawSendHeader;
  return write_all(link, reply, kRawBlockReplySize + (ask_next_header ? 1 : 0));
}

// Why a dump stops before its next pass, or kOk when it goes on.
ErrorCode dump_stop_reason(CancelCallback cancel, const SilenceWatch& silence) {
  if (cancelled(cancel)) return kErrCancelled;
  if (silence.Expired()) return kErrBoxSilent;
  return kOk;
}

}  // namespace

ErrorCode raw_version(BoxLink& link, std::uint32_t* version_out, ChunkList* list) {
  ErrorCode code = open_command(link, "version -r\r");
  if (code != kOk) return code;
  std::uint32_t word = 0;
  if (!read_be16_within(link, &word, link.WaitMs(timing::kRawAnswer))) return kErrReadTimeout;
  *version_out = 0;
  if (word >= kRawFirstVersionWord) {
    *version_out = word - kRawVersionWordBase;
    if (!read_be16_within(link, &word, link.WaitMs(timing::kRawVersionTail))) return kErrReadTimeout;
  }
  // Never read a block the buffer cannot hold.
  if (word > static_cast<std::uint32_t>(kVersionBufferSize)) return kErrTargetUnrecognised;
  std::uint8_t block[kVersionBufferSize] = {};
  const int length = static_cast<int>(word);
  if (!read_bytes(link, block, length, link.WaitMs(timing::kRawVersionBlock))) return kErrReadTimeout;
  std::uint32_t crc = 0;
  if (!read_be32_within(link, &crc, link.WaitMs(timing::kRawVersionTail))) return kErrReadTimeout;
  if (crc != crc_of(block, length)) return kErrReadData;
  return parse_chunk_reply(link, block, word, *list);
}

ErrorCode raw_address(BoxLink& link, std::uint32_t address) {
  return command_accepted(link, address_command(address).text, link.WaitMs(timing::kRawAnswer));
}

ErrorCode raw_move(BoxLink& link, std::uint32_t first, std::uint32_t second) {
  return command_accepted(link, move_command(first, second).text, link.WaitMs(timing::kRawMoveAnswer));
}

// No pause first, and no answer.
ErrorCode raw_reboot(BoxLink& link) { return send_command(link, "reboot\r"); }

ErrorCode raw_transfer(BoxLink& link, std::uint8_t* data, int length, ProgressCallback progress, CancelCallback cancel) {
  char command[kCommandTextSize];
  std::snprintf(command, sizeof command, "transferraw %d\r", length);
  const ErrorCode code = command_accepted(link, command, link.WaitMs(timing::kRawAnswer));
  if (code != kOk) return code;
  if (length <= 0) return kOk;

  const std::uint32_t total = static_cast<std::uint32_t>(length);
  std::uint32_t sent = 0;
  std::uint32_t block_length = kBlockSize;
  int rejects = 0;
  while (sent < total) {
    if (rejects >= kTransferRejectLimit) return kErrRetryOverrun;
    if (cancelled(cancel)) return kErrCancelled;
    if (sent + kBlockSize > total) block_length = total - sent;
    std::uint8_t crc[4];
    write_be32(crc, crc_of(data + sent, static_cast<int>(block_length)));
    if (!write_all(link, data + sent, static_cast<int>(block_length)) || !write_all(link, crc, 4)) return kErrSendData;
    std::uint8_t answer = 0;
    if (!read_bytes(link, &answer, 1, link.WaitMs(timing::kRawBlockAnswer))) return kErrBoxSilent;
    if (answer == kRawAccept) {
      sent += block_length;
      rejects = 0;
      report(progress, percent_of(sent, total));
    } else if (answer == kRawReject) {
      ++rejects;
    } else {
      return kErrTargetUnrecognised;
    }
  }
  return kOk;
}

// Once the whole command has been echoed the box may be burning: silence
// from then on leaves the burn's result unknown, never a plain failure. An
// "E" whose bytes never follow may have been noise on the line, so it proves
// nothing either.
ErrorCode raw_burn(BoxLink& link, int total, ProgressCallback progress) {
  const ErrorCode code = open_command(link, "burn\r");
  if (code != kOk) return code;
  std::uint8_t answer = 0;
  if (!read_bytes(link, &answer, 1, link.WaitMs(timing::kRawAnswer))) return kErrBurnResultUnknown;
  if (answer != kRawAccept) return kErrTargetError;
  const SilenceWatch burn_time(link, link.WaitMs(timing::kBurnLimit));
  while (!burn_time.Expired()) {
    std::uint8_t mark = 0;
    if (!read_bytes(link, &mark, 1, link.WaitMs(timing::kRawBurnReport))) return kErrBurnResultUnknown;
    if (mark == kBurnMarkProgress) {
      std::uint8_t tail[kRawBurnTailSize];
      if (!read_bytes(link, tail, kRawBurnTailSize, link.WaitMs(timing::kRawBurnTail))) return kErrBurnResultUnknown;
      report_burn_percent(burn_report_number(tail), total, progress);
    } else if (mark == kBurnMarkFinished) {
      report(progress, 100);
      return kOk;
    } else if (mark == kBurnMarkFailed) {
      std::uint8_t tail[kRawBurnErrorTailSize];
      if (!read_bytes(link, tail, kRawBurnErrorTailSize, link.WaitMs(timing::kRawBurnTail))) return kErrBurnResultUnknown;
      return kErrBurn;
    }
  }
  return kErrBurnResultUnknown;
}

bool raw_dump_reads_ranges(const BoxLink& link) { return link.raw_protocol() >= kRawBlockDumpVersion; }

ErrorCode raw_dump(BoxLink& link, std::uint8_t* buffer, int* length_out, ProgressCallback progress, CancelCallback cancel,
                   std::uint32_t offset, std::uint32_t size) {
  if (raw_dump_reads_ranges(link)) {
    return raw_dump_blocks(link, buffer, length_out, progress, cancel, offset, size);
  }
  return raw_dump_stream(link, buffer, length_out, progress, cancel);
}

ErrorCode raw_dump_stream(BoxLink& link, std::uint8_t* buffer, int* length_out, ProgressCallback progress, CancelCallback cancel) {
  const ErrorCode code = open_command(link, "dump\r");
  if (code != kOk) return code;
  std::uint32_t announced = 0;
  if (!read_be32_within(link, &announced, link.WaitMs(timing::kRawAnswer))) return kErrReadTimeout;
  const int total = static_cast<int>(announced);
  *length_out = total;
  if (total < 0 || announced > kDumpBufferSize) return kErrDumpLength;
  if (stb_write_char(link, kRawAccept) != 1) return kErrTargetError;

  for (int i = 0; i < total; ++i) {
    if (cancelled(cancel)) return kErrCancelled;
    if (!read_bytes(link, buffer + i, 1, link.WaitMs(timing::kRawStreamByte))) return kErrBoxSilent;
    if (i % static_cast<int>(kBlockSize) == 0 || i + 1 == total) {
      report(progress, percent_of(static_cast<std::uint64_t>(i) + 1, static_cast<std::uint64_t>(total)));
    }
  }
  std::uint32_t crc = 0;
  // Unchecked data is no dump: the box fell silent before its CRC.
  if (!read_be32_within(link, &crc, link.WaitMs(timing::kRawStreamCrc))) return kErrBoxSilent;
  return crc == crc_of(buffer, total) ? kOk : kErrReadData;
}

ErrorCode raw_dump_blocks(BoxLink& link, std::uint8_t* buffer, int* length_out, ProgressCallback progress, CancelCallback cancel,
                          std::uint32_t offset, std::uint32_t size) {
  const ErrorCode code = open_command(link, dump_command(offset, size).text);
  if (code != kOk) return code;

  const bool checked_headers = link.raw_protocol() >= kRawCheckedHeaderVersion;
  std::uint32_t total = size;
  if (size == 0 || !checked_headers) {
    if (!read_be32_within(link, &total, link.WaitMs(timing::kRawAnswer))) return kErrReadTimeout;
  }
  *length_out = static_cast<int>(total);
  if (*length_out < 0 || total > kDumpBufferSize) return kErrDumpLength;
  if (total == 0) return kOk;

  BlockTally tally(total);
  // Only a block not seen before counts as heard.
  SilenceWatch silence(link);
  bool rejected_before = false;
  bool header_asked = false;  // the last block reply carried this pass's "H"
  while (!tally.complete()) {
    if (!header_asked) {
      const ErrorCode stop = dump_stop_reason(cancel, silence);
      if (stop != kOk) return stop;
      // Bytes of a rejected block that came after the time-out would be
      // read as the next header and put every later read out of step.
      if (rejected_before) {
        stb_purge(link);
        rejected_before = false;
      }
      if (stb_write_char(link, kRawSendHeader) != 1) return kErrSendData;
    }
    header_asked = false;
    std::uint8_t block[kBlockSize] = {};
    std::uint32_t index = 0;
    std::uint32_t length = 0;
    if (!read_be32_within(link, &index, link.WaitMs(timing::kRawHeaderField))) return kErrBoxSilent;
    if (!read_be32_within(link, &length, link.WaitMs(timing::kRawHeaderField))) return kErrBoxSilent;
    if (checked_headers) {
      bool hold = false;
      const ErrorCode checks = read_header_checks(link, index, length, &hold);
      if (checks != kOk) return checks;
      if (!hold) {
        // Ask for the header again; the next pass asks once more.
        if (stb_write_char(link, kRawSendHeader) != 1) return kErrSendData;
        continue;
      }
      if (stb_write_char(link, kRawHeaderAccepted) != 1) return kErrSendData;
    }
    if (!tally.Fits(index, length)) return kErrDumpLength;

    const BlockRead result = read_dump_block(link, block, length);
    if (result == BlockRead::kTooShort) return kErrDumpLength;
    const bool accepted = result == BlockRead::kAccepted;
    // A repeat is answered "O" again, so that the box moves on.
    if (accepted && tally.Take(index, length)) {
      std::memcpy(buffer + std::size_t{index} * kBlockSize, block, length);
      silence.Heard();
      report(progress, percent_of(tally.received(), total));
    }
    // After an accepted block the next pass starts here: it stops, or its
    // "H" goes out with the reply. A rejected block's next pass clears the
    // line before it asks.
    const bool next_pass_here = accepted && !tally.complete();
    const ErrorCode stop = next_pass_here ? dump_stop_reason(cancel, silence) : kOk;
    header_asked = next_pass_here && stop == kOk;
    if (!send_block_reply(link, accepted, index, header_asked)) return kErrSendData;
    if (stop != kOk) return stop;
    rejected_before = !accepted;
  }
  return kOk;
}
