#include "protocol/packet_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/lzma_compress.h"
#include "link/packet.h"
#include "link/serial.h"
#include "link/timing_table.h"
#include "protocol/chunk_reply.h"
#include "protocol/command_support.h"
#include "protocol/dispatch.h"
#include "protocol/silence.h"

namespace {

// Every wait of these commands is in link/timing_table.h.
constexpr int kBurnMissLimit = 5;
// Block retries warn at this miss and mark each further one with ".".
constexpr int kWarnAtMiss = 3;
constexpr unsigned kCommandLogLevel = 0;
constexpr unsigned kBlockLogLevel = 2;

bool of_current_command(const Link& link, const StbPacket& packet) { return packet.sequence == link.pkt_sequence; }

bool is_status(const StbPacket& packet) {
  return packet.kind == PKT_STATUS && packet.length == kPacketStatusLength;
}

bool is_status_reply(const Link& link, const StbPacket& packet) {
  return is_status(packet) && of_current_command(link, packet);
}

std::uint8_t status_of(const StbPacket& packet) { return packet.data[0]; }
std::uint32_t status_value(const StbPacket& packet) { return read_be32(packet.data + 1); }

bool is_success_status(std::uint8_t status) {
  return status == kStatusOk || status == kStatusWorking || status == kStatusFinished;
}

// A failure reply carries a result code; one without a code must still fail,
// never read as success.
ErrorCode failure_code(std::uint32_t value) {
  return value == 0 ? kErrGeneric : static_cast<ErrorCode>(value);
}

// Bootloader codes end an exchange at once; compared as the unsigned value sent.
bool is_final_code(ErrorCode code) {
  return static_cast<std::uint32_t>(code) >= static_cast<std::uint32_t>(kFirstBootloaderCode);
}

void log_failed_attempt(BoxLink& link, int attempt, ErrorCode code, const char* command) {
  if (attempt == 0 && code != kOk) {
    char text[kResultTextSize] = {};
    stb_error_text(code, text);
    link.Log(kCommandLogLevel, "\r\n->Error:%s in execute command:%s Retry.", text, command);
  } else {
    link.Log(kCommandLogLevel, "%s", ".");
  }
}

void log_recovery(BoxLink& link, int attempt, ErrorCode code) {
  if (code == kOk && attempt > 0) link.Log(kCommandLogLevel, "%s", "OK");
}

// No valid reply at all: nothing came, or only packets the exchange cannot use.
bool is_silence(ErrorCode code) { return code >= kErrNoPacket && code <= kErrPacketNotRecognised; }
bool is_send_failure(ErrorCode code) { return code >= kErrSendPacketHead && code <= kErrSendPacketCrc; }

// One send and its status reply: 0 for a status of success (ok, working,
// finished), else the failure.
// *status receives the status of a successful reply.
ErrorCode exec_attempt(BoxLink& link, const char* command, std::uint32_t timeout_ms, bool resend, std::uint8_t* status) {
  ErrorCode code = pkt_send_command(link, command, resend);
  if (code != kOk) return code;
  StbPacket reply;
  code = pkt_receive(link, reply, timeout_ms);
  if (code != kOk) return code;
  if (!is_status_reply(link, reply)) return kErrPacketNotRecognised;
  *status = status_of(reply);
  if (is_success_status(*status)) return kOk;
  return failure_code(status_value(reply));
}

// One send of a data command and its reply. *fresh asks for a new sequence
// number and comes back set when the box answered "executed" (kStatusFinished).
ErrorCode data_attempt(BoxLink& link, const char* command, std::uint32_t timeout_ms, bool* fresh, std::uint32_t* length_out,
                       std::uint8_t* buffer) {
  ErrorCode code = pkt_send_command(link, command, !*fresh);
  *fresh = false;
  if (code != kOk) return code;
  StbPacket reply;
  code = pkt_receive(link, reply, timeout_ms);
  if (code != kOk) return code;
  if (!of_current_command(link, reply)) return kErrPacketNotRecognised;
  if (reply.kind == PKT_DATA) {
    const std::uint32_t length = reply.length < kReplyBufferSize ? reply.length : kReplyBufferSize;
    *length_out = length;
    std::memcpy(buffer, reply.data, length);
    return kOk;
  }
  if (!is_status(reply)) return kErrPacketNotRecognised;
  if (status_of(reply) == kStatusFinished) {
    *fresh = true;
    return kErrCommandExecuted;
  }
  if (status_of(reply) == kStatusFailed) return failure_code(status_value(reply));
  return kErrPacketNotRecognised;
}

// Counts missed blocks of a dump or transfer and logs them at block level.
class MissCounter {
 public:
  MissCounter(Link& link, const char* what) : link_(link), what_(what) {}
  int count() const { return misses_; }
  void Miss(std::uint32_t block) {
    ++misses_;
    if (misses_ == kWarnAtMiss) {
      link_.Log(kBlockLogLevel, "\r\n->Warning:%s packet:%u Error! Retry.", what_, block);
    } else if (misses_ > kWarnAtMiss) {
      link_.Log(kBlockLogLevel, "%s", ".");
    }
  }
  // A good block clears the count only once it has reached the warning.
  void Recovered() {
    if (misses_ >= kWarnAtMiss) {
      misses_ = 0;
      link_.Log(kBlockLogLevel, "%s", "OK");
    }
  }

 private:
  Link& link_;
  const char* what_;
  int misses_ = 0;
};

// The digits behind the progress mark, read like a decimal text that ends after them.
int burn_report_of(const StbPacket& packet) { return burn_report_number(packet.data + kBurnDigitsOffset); }

enum class BurnWait { kGoOn, kMiss, kBusy, kDone, kFailed };

struct BurnStep {
  BurnWait wait;
  ErrorCode code;
};

BurnStep burn_step(const Link& link, const StbPacket& report_packet, int total, const ProgressCallback& progress) {
  if (!of_current_command(link, report_packet)) return {BurnWait::kMiss, kOk};
  if (report_packet.kind == PKT_STATUS) {
    if (!is_status(report_packet)) return {BurnWait::kMiss, kOk};
    switch (status_of(report_packet)) {
      case kStatusFinished: return {BurnWait::kDone, kOk};
      case kStatusFailed: return {BurnWait::kFailed, failure_code(status_value(report_packet))};
      case kStatusWorking: return {BurnWait::kBusy, kOk};
      default: return {BurnWait::kMiss, kOk};
    }
  }
  if (report_packet.kind != PKT_DATA) return {BurnWait::kMiss, kOk};
  switch (report_packet.data[kBurnMarkOffset]) {
    case kBurnMarkProgress:
      report_burn_percent(burn_report_of(report_packet), total, progress);
      return {BurnWait::kGoOn, kOk};
    case kBurnMarkFinished: return {BurnWait::kDone, kOk};
    case kBurnMarkFailed: return {BurnWait::kFailed, kErrBurn};
    default: return {BurnWait::kMiss, kOk};
  }
}

// Waits for the burn's reports; true with *code set when the burn has ended,
// or when it has run longer than any burn may and its result is unknown.
bool wait_for_burn(BoxLink& link, int total, const ProgressCallback& progress, const SilenceWatch& burn_time, ErrorCode* code) {
  int misses = 0;
  while (misses < kBurnMissLimit) {
    if (burn_time.Expired()) {
      *code = kErrBurnResultUnknown;
      return true;
    }
    StbPacket report_packet;
    if (pkt_receive(link, report_packet, link.WaitMs(timing::kPacketBurnReport)) != kOk) {
      ++misses;
      continue;
    }
    const BurnStep step = burn_step(link, report_packet, total, progress);
    switch (step.wait) {
      case BurnWait::kDone:
        report(progress, 100);
        *code = kOk;
        return true;
      case BurnWait::kFailed: *code = step.code; return true;
      case BurnWait::kBusy: misses = 0; break;
      // A progress report clears the count and still counts as one miss.
      case BurnWait::kGoOn: misses = 1; break;
      case BurnWait::kMiss: ++misses; break;
    }
  }
  return false;
}

// What one received packet means to a running dump.
enum class DumpStep { kMiss, kHeader, kBlock, kEnd };

struct DumpState {
  std::uint8_t* buffer;
  int* length_out;
  std::uint32_t received = 0;
  std::uint32_t wanted = 0;
};

DumpStep dump_step(const Link& link, DumpState& dump, const StbPacket& packet, ErrorCode* code) {
  if (!of_current_command(link, packet)) return DumpStep::kMiss;
  if (packet.kind == PKT_STATUS) {
    if (!is_status(packet)) return DumpStep::kMiss;
    if (status_of(packet) == kStatusFailed) {
      *code = failure_code(status_value(packet));
      return DumpStep::kEnd;
    }
    if (status_of(packet) == kStatusFinished) {
      *code = kStbNotDumpAll;
      return DumpStep::kEnd;
    }
    return DumpStep::kMiss;
  }
  if (packet.kind != PKT_DATA || packet.length < kPacketNumberSize) return DumpStep::kMiss;
  if (read_be32(packet.data) != dump.wanted) return DumpStep::kMiss;
  if (dump.wanted == 0) {
    const std::uint32_t total = read_be32(packet.data + kPacketNumberSize);
    *dump.length_out = static_cast<int>(total);
    if (total > kDumpBufferSize) {
      *code = kErrDumpLength;
      return DumpStep::kEnd;
    }
    dump.wanted = 1;
    if (total == 0) {
      *code = kErrGeneric;
      return DumpStep::kEnd;
    }
    return DumpStep::kHeader;
  }
  const std::uint32_t count = packet.length - kPacketNumberSize;
  // The write position is `received`; the total never exceeds the buffer.
  if (count > static_cast<std::uint32_t>(*dump.length_out) - dump.received) {
    *code = kErrDumpLength;
    return DumpStep::kEnd;
  }
  std::memcpy(dump.buffer + dump.received, packet.data + kPacketNumberSize, count);
  dump.received += count;
  dump.wanted += 1;
  return DumpStep::kBlock;
}

// The compressed form when it is no longer than the data, else the data.
std::uint32_t prepare_transfer(std::uint8_t* data, int length, char* command) {
  if (length <= 0) {
    std::snprintf(command, kCommandTextSize, "transfer %d\r", length);
    return 0;
  }
  std::uint32_t send_size = static_cast<std::uint32_t>(length);
  if (lzma_compress(data, send_size, data, &send_size) == kOk) {
    std::snprintf(command, kCommandTextSize, "transfer -z %d %d\r", length, static_cast<int>(send_size));
    return send_size;
  }
  std::snprintf(command, kCommandTextSize, "transfer %d\r", length);
  return static_cast<std::uint32_t>(length);
}

}  // namespace

ErrorCode packet_exec(BoxLink& link, const char* command, std::uint32_t timeout_ms) {
  stb_purge(link);
  ErrorCode code = kOk;
  int attempt = 0;
  for (; attempt < kCommandAttempts; ++attempt) {
    std::uint8_t status = kStatusOk;
    code = exec_attempt(link, command, timeout_ms, attempt > 0, &status);
    if (code == kOk || is_final_code(code)) break;
    log_failed_attempt(link, attempt, code, command);
  }
  log_recovery(link, attempt, code);
  return code;
}

ErrorCode packet_exec_quiet(BoxLink& link, const char* command, std::uint32_t timeout_ms, std::uint8_t* status_out) {
  stb_purge(link);
  std::uint8_t status = kStatusOk;
  ErrorCode code = kOk;
  for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
    code = exec_attempt(link, command, timeout_ms, true, &status);
    if (code == kOk || is_final_code(code)) break;
  }
  if (status_out != nullptr) *status_out = status;
  return code;
}

ErrorCode packet_exec_data(BoxLink& link, const char* command, std::uint32_t timeout_ms, std::uint32_t* length_out,
                           std::uint8_t* buffer) {
  stb_purge(link);
  ErrorCode code = kOk;
  bool fresh = true;
  int attempt = 0;
  for (; attempt < kCommandAttempts; ++attempt) {
    code = data_attempt(link, command, timeout_ms, &fresh, length_out, buffer);
    if (code == kOk || is_final_code(code)) break;
    // "Executed" without data is no failure: it is asked anew, unlogged.
    if (!fresh) log_failed_attempt(link, attempt, code, command);
  }
  log_recovery(link, attempt, code);
  return code;
}

ErrorCode packet_version(BoxLink& link, std::uint32_t* version_out) {
  std::uint8_t reply[kReplyBufferSize] = {};
  std::uint32_t length = 0;
  const ErrorCode code = packet_exec_data(link, "version\r", link.WaitMs(timing::kPacketVersionReply), &length, reply);
  if (code != kOk) return code;
  *version_out = read_be32(reply + kPacketNumberSize);
  return kOk;
}

ErrorCode packet_chunk(BoxLink& link, ChunkList* list) {
  std::uint8_t reply[kReplyBufferSize] = {};
  std::uint32_t length = 0;
  const ErrorCode code = packet_exec_data(link, "chunk\r", link.WaitMs(timing::kPacketChunkReply), &length, reply);
  if (code != kOk) return code;
  if (length < kPacketNumberSize) return kErrPacketNotRecognised;
  const std::uint32_t payload_length = length - kPacketNumberSize;
  return parse_chunk_reply(link, reply + kPacketNumberSize, payload_length, *list);
}

ErrorCode packet_address(BoxLink& link, std::uint32_t address) {
  return packet_exec(link, address_command(address).text, link.WaitMs(timing::kPacketAddressReply));
}

ErrorCode packet_move(BoxLink& link, std::uint32_t first, std::uint32_t second) {
  return packet_exec(link, move_command(first, second).text, link.WaitMs(timing::kPacketMoveReply));
}

ErrorCode packet_reboot(BoxLink& link) { return packet_exec(link, "reboot\r", link.WaitMs(timing::kPacketRebootReply)); }

// Only kStatusFinished or a finished mark end a burn well. A box that never answers
// again may still be burning, or done, or stuck half-way: its result is
// unknown, never a plain failure.
ErrorCode packet_burn(BoxLink& link, int total, ProgressCallback progress) {
  ErrorCode code = packet_exec(link, "burn\r", link.WaitMs(timing::kPacketBurnReply));
  // Unanswered, the command may still have reached the box and started it;
  // so may an earlier attempt of it when a re-send fails on a line that is gone.
  if (code != kOk) return is_silence(code) || is_send_failure(code) ? kErrBurnResultUnknown : code;
  const SilenceWatch burn_time(link, link.WaitMs(timing::kBurnLimit));
  for (;;) {
    if (wait_for_burn(link, total, progress, burn_time, &code)) return code;
    // The reports stopped: ask again under the same sequence number.
    std::uint8_t status = kStatusOk;
    code = packet_exec_quiet(link, "burn\r", link.WaitMs(timing::kPacketBurnReply), &status);
    // The box took the first burn command: a line that fails now (a port
    // server gone, an adapter pulled) says nothing of the burn's end.
    if (code != kOk) return is_silence(code) || is_send_failure(code) ? kErrBurnResultUnknown : code;
    if (status == kStatusFinished) {
      report(progress, 100);
      return kOk;
    }
    // kStatusWorking says the box is still burning; kStatusOk only accepts the
    // command once more, as it did when the burn began, and says nothing of
    // its end. Either way the reports and the final status are waited for.
  }
}

ErrorCode packet_dump(BoxLink& link, std::uint8_t* buffer, int* length_out, ProgressCallback progress, CancelCallback cancel,
                      std::uint32_t offset, std::uint32_t size) {
  const ErrorCode code = packet_exec(link, dump_command(offset, size).text, link.WaitMs(timing::kPacketDumpReply));
  if (code != kOk) return code;

  *length_out = static_cast<int>(kDumpBufferSize);
  DumpState dump{buffer, length_out};
  MissCounter misses(link, "dump");
  SilenceWatch silence(link);
  while (dump.received < static_cast<std::uint32_t>(*length_out)) {
    if (cancelled(cancel)) {
      pkt_send_status(link, kStatusAbort, 0);
      return kErrCancelled;
    }
    if (silence.Expired()) return kErrBoxSilent;
    if (misses.count() > 0) stb_purge_tx(link);
    if (pkt_send_request(link, dump.wanted) != kOk) return kErrSendPacket;
    StbPacket packet;
    ErrorCode end_code = kOk;
    DumpStep step = DumpStep::kMiss;
    if (pkt_receive(link, packet, link.WaitMs(timing::kPacketDumpBlock)) == kOk) step = dump_step(link, dump, packet, &end_code);
    switch (step) {
      case DumpStep::kEnd: return end_code;
      case DumpStep::kHeader: silence.Heard(); break;
      case DumpStep::kBlock:
        silence.Heard();
        misses.Recovered();
        report(progress, percent_of(dump.received, static_cast<std::uint32_t>(*length_out)));
        break;
      case DumpStep::kMiss: misses.Miss(dump.wanted); break;
    }
  }
  return kOk;
}

namespace {

// The transfer command, then `send_size` bytes of `data` block by block.
ErrorCode send_transfer(BoxLink& link, const char* command, const std::uint8_t* data, std::uint32_t send_size,
                        ProgressCallback progress, CancelCallback cancel);

}  // namespace

ErrorCode packet_transfer(BoxLink& link, std::uint8_t* data, int length, ProgressCallback progress, CancelCallback cancel) {
  char command[kCommandTextSize];
  const std::uint32_t send_size = prepare_transfer(data, length, command);
  return send_transfer(link, command, data, send_size, progress, cancel);
}

ErrorCode packet_transfer_form(BoxLink& link, std::span<const std::uint8_t> image,
                               std::span<const std::uint8_t> compressed, ProgressCallback progress,
                               CancelCallback cancel) {
  char command[kCommandTextSize];
  const int length = static_cast<int>(image.size());
  if (compressed.empty() || compressed.size() > image.size()) {
    std::snprintf(command, kCommandTextSize, "transfer %d\r", length);
    return send_transfer(link, command, image.data(), length > 0 ? static_cast<std::uint32_t>(length) : 0, progress,
                         cancel);
  }
  std::snprintf(command, kCommandTextSize, "transfer -z %d %d\r", length, static_cast<int>(compressed.size()));
  return send_transfer(link, command, compressed.data(), static_cast<std::uint32_t>(compressed.size()), progress,
                       cancel);
}

namespace {

ErrorCode send_transfer(BoxLink& link, const char* command, const std::uint8_t* data, std::uint32_t send_size,
                        ProgressCallback progress, CancelCallback cancel) {
  const ErrorCode code = packet_exec(link, command, link.WaitMs(timing::kPacketTransferReply));
  if (code != kOk) return code;
  if (send_size == 0) return kOk;

  std::uint32_t sent = 0;
  std::uint32_t block = 1;
  std::uint32_t block_length = kBlockSize;
  bool query = false;
  MissCounter misses(link, "download");
  // Only an acknowledgement of the block being sent counts as heard: a box
  // that acknowledges others for ever gets no further either.
  SilenceWatch silence(link);
  while (sent < send_size) {
    if (cancelled(cancel)) {
      pkt_send_status(link, kStatusAbort, 0);
      return kErrCancelled;
    }
    if (silence.Expired()) return kErrBoxSilent;
    if (misses.count() > 0) stb_purge_tx(link);
    if (sent + kBlockSize > send_size) block_length = send_size - sent;
    const ErrorCode sent_code = query ? pkt_send_request(link, block)
                                      : pkt_send_data(link, block, data + sent, static_cast<int>(block_length));
    if (sent_code != kOk) return kErrSendPacket;

    StbPacket reply;
    if (pkt_receive(link, reply, link.WaitMs(timing::kPacketTransferBlock)) == kOk && is_status_reply(link, reply)) {
      const std::uint8_t status = status_of(reply);
      if (status == kStatusOk) {
        query = false;
        if (status_value(reply) == block) {
          silence.Heard();
          sent += block_length;
          ++block;
          report(progress, percent_of(sent, send_size));
        }
        misses.Recovered();
        continue;
      }
      if (status == kStatusFinished) {
        report(progress, 100);
        return kOk;
      }
      const ErrorCode value = static_cast<ErrorCode>(status_value(reply));
      if (status == kStatusFailed && is_final_code(value)) return value;
    }
    // Ask about the block rather than sending it again blindly.
    query = true;
    misses.Miss(block);
  }
  return kOk;
}

}  // namespace
