// The connect and upgrade sequences that run on the worker thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "link/serial.h"
#include "protocol/dispatch.h"
#include "protocol/protocol.h"
#include "session/dump_output.h"
#include "session/failure_detail.h"
#include "session/file_check.h"
#include "session/session.h"
#include "session/upgrade_plan.h"
#include "session/verify.h"
#include "session/worker.h"

namespace {

constexpr int kStopBits = 1;
// Used when a raw-generation bootloader reports no version.
constexpr std::uint32_t kFallbackVersionFormat2 = 0x20;
constexpr std::uint32_t kFallbackVersionFormat1 = 0x10;
// Status line in place of "Rebooting" when the burn's result is unknown.
constexpr char kBurnUnknownStatus[] = "Burn result unknown, not rebooting: DO NOT power off!";
// Status line in place of "Rebooting" when the read-back after the burn did
// not confirm the flash: the box stays in its bootloader, ready to be flashed again.
constexpr char kVerifyFailedStatus[] = "Verify failed, not rebooting: flash the box again.";
// Status line in place of the power-on request when a job reconnects to a
// box that a connect of this session caught: it waits in its bootloader, and
// whoever power-cycles it now loses it.
constexpr char kReconnectStatus[] = "Reconnecting; the box stays in its bootloader: do not power it off.";
// Status line of an upgrade with skip_unchanged that finds nothing to send.
constexpr char kNothingToSendStatus[] = "Every chunk is unchanged: nothing to send, nothing burnt.";

ErrorCode open_line(Session& session) {
  const LineSettings& line = session.line;
  const ErrorCode result = !line.device.empty()
                               ? stb_open_device(session.link, line.device, line.baud, line.parity, kStopBits)
                               : stb_open_port(session.link, line.port, line.baud, line.parity, kStopBits);
  session.run_device = !line.device.empty() ? line.device : stb_device_name(line.port);
  if (result != kOk) {
    session.port_failure = stb_port_open_failure(session.link);
    const std::string problem = port_open_problem(session.run_device, line.baud, session.port_failure);
    if (!problem.empty()) worker_report_failure(session, problem);
  }
  return result;
}

void copy_boot_version(Session& session) {
  std::memset(session.boot_version, 0, sizeof session.boot_version);
  if (session.chunk_list.count == 0) return;
  const char* version = session.chunk_list.chunks[0].version;
  const void* nul = std::memchr(version, 0, kChunkTextSize);
  const std::size_t size = nul ? static_cast<const char*>(nul) - version + 1 : kChunkTextSize;
  std::memcpy(session.boot_version, version, size);
}

void mark_masked_chunks(Session& session) {
  const int count = session.chunk_count();
  const std::vector<std::uint32_t>& mask = session.chunk_mask;
  for (int i = 0; i < kChunkListCapacity; ++i) {
    const bool in_list = i < count;
    session.chunk_masked[i] =
        in_list && std::find(mask.begin(), mask.end(), session.chunk_list.chunks[i].id) != mask.end();
  }
}

// For a box whose version reply holds 0. Only a raw-generation bootloader
// reports no version, and the settings choose its dialect; a box that
// answered the handshake as the packet generation stays in it.
std::uint32_t version_when_none_reported(const Session& session, std::uint32_t handshake_version) {
  if (handshake_version == kHandshakePacket) return kHandshakePacket;
  return session.transfer_format2 != 0 ? kFallbackVersionFormat2 : kFallbackVersionFormat1;
}

// The connect's result once the handshake has succeeded.
ErrorCode read_box_layout(Session& session) {
  const std::uint32_t handshake_version = session.protocol_version;
  session.link.clock().SleepMs(kAfterSyncWaitMs);
  log_message(session, "Get Client protocol version  & chunk", 1);
  session.BeginStep(SessionStep::kReadLayout);
  const ErrorCode result = stb_read_chunks(session.link, &session.protocol_version, &session.chunk_list);
  if (result != kOk) return result;
  copy_boot_version(session);
  session.protocol_version_assumed = session.protocol_version == 0;
  if (session.protocol_version == 0) {
    session.protocol_version = version_when_none_reported(session, handshake_version);
  }
  stb_set_protocol(session.link, session.protocol_version);
  mark_masked_chunks(session);
  return kOk;
}

void log_chunk_step(Session& session, const char* format, const ChunkInfo& chunk) {
  char text[kEventTextChars + 1];
  std::snprintf(text, sizeof text, format, chunk_text(chunk.name).c_str());
  log_message(session, text, 1);
}

ErrorCode move_chunk(Session& session, const ChunkInfo& chunk) {
  // The user database keeps its place in the box; every other chunk is
  // moved to where the box's chain has it.
  const std::uint32_t second = chunk.id == kChunkIdUserDb ? 0 : chunk.next_offset;
  const ErrorCode result = stb_move_chunk(session.link, chunk.id, second);
  // The box burns a moved chunk along with the sent ones and counts it in its reports.
  if (result == kOk) session.transfer_total += chunk_flash_size(chunk);
  return result;
}

// A chunk whose bytes in the file do not fit the box's span would reach the
// box cut short; nothing of the upgrade is sent then.
ErrorCode check_chunks_fit(Session& session) {
  const int count = session.chunk_count();
  for (int i = 0; i < count; ++i) {
    const FileSelection& selection = session.selections[i + 1];
    if (selection.path.empty()) continue;
    const ChunkInfo& chunk = session.chunk_list.chunks[i];
    if (!selection_fits_chunk(selection, chunk)) {
      log_message(session, (chunk_too_large_text(chunk, selection) + "\r\n").c_str(), 0);
      return kErrReadFileData;
    }
  }
  return kOk;
}

// With skip_unchanged: a chunk the file would send and the box holds already.
bool chunk_skipped(const Session& session, int index) {
  const FileSelection& selection = session.selections[index + 1];
  return session.skip_unchanged && !selection.path.empty() &&
         chunk_unchanged(session.chunk_list.chunks[index], selection);
}

bool anything_to_send(const Session& session) {
  const int count = session.chunk_count();
  for (int i = 0; i < count; ++i) {
    if (!session.selections[i + 1].path.empty() && !chunk_skipped(session, i)) return true;
  }
  return false;
}

// A box that holds the file's chunks already is not written at all: no
// address, no moves, no burn; it is read back when asked and rebooted as
// after an upgrade.
ErrorCode reboot_unchanged(Session& session) {
  log_message(session, kNothingToSendStatus, 1);
  if (session.verify_after_burn) {
    const ErrorCode result = verify_chunks(session);
    if (result != kOk) {
      log_message(session, kVerifyFailedStatus, 1);
      return result;
    }
  }
  session.BeginStep(SessionStep::kReboot);
  stb_reboot(session.link);
  log_message(session, "Rebooting", 1);
  return kOk;
}

// Once the box was asked to burn (session.burn_started), the burn's own
// result is the run's result.
ErrorCode upgrade(Session& session) {
  session.transfer_total = 0;
  if (session.skip_unchanged && !anything_to_send(session)) return reboot_unchanged(session);
  log_message(session, "Send Address..", 1);
  session.BeginStep(SessionStep::kSendAddress);
  ErrorCode result = stb_set_address(session.link, 0);
  if (result != kOk) return result;
  result = download_chunks(session);
  if (result != kOk) return result;
  // The last moment a cancel keeps the box's flash as it is; after it the
  // burn cannot be stopped and the close is refused.
  if (!session.BeginBurning()) return kErrCancelled;
  session.burn_started = true;

  // The bar goes back to 0 before the burn's status line and step.
  session.EnterStep(SessionStep::kBurn, session.transfer_total);
  post_progress(session, 0);
  log_message(session, "Burn Flash, DO NOT power off!", 1);
  session.BeginStep(SessionStep::kBurn, -1, session.transfer_total);
  result = stb_burn(session.link, static_cast<int>(session.transfer_total), progress_callback(session));
  if (result == kErrBurnResultUnknown) {
    // The box may still be writing its flash: a reboot now could cut the
    // burn short. It stays in its bootloader, where info can still reach it.
    log_message(session, kBurnUnknownStatus, 1);
    // What to do next must reach the user's eyes, not only the log.
    char text[kResultTextSize] = {};
    if (stb_error_text(result, text)) worker_keep_failure(session, text);
    return result;
  }
  // The read-back runs while the bootloader still listens. A box whose flash
  // was not confirmed is not rebooted into it.
  if (result == kOk && session.verify_after_burn) {
    result = verify_chunks(session);
    if (result != kOk) {
      log_message(session, kVerifyFailedStatus, 1);
      return result;
    }
  }
  // The box is rebooted whatever the burn's outcome when it gave one; the
  // burn's result stays the run's result.
  const SessionStep burn_step = session.step;
  session.BeginStep(SessionStep::kReboot);
  stb_reboot(session.link);
  log_message(session, "Rebooting", 1);
  if (result != kOk) session.step = burn_step;
  return result;
}

// The whole flash, when a file was chosen for it.
ErrorCode dump(Session& session, DumpOutput& output) {
  if (!output.is_open()) return kOk;
  return dump_all(session, output);
}

// A bad dump target costs nothing but a message: it is checked, and the
// file prepared, before the port opens.
ErrorCode prepare_dump(Session& session, DumpOutput& output) {
  const FileSelection& target = session.selections[1];
  if (target.path.empty()) return kOk;
  return open_dump_output(session, target.path, output);
}

// The work of one run; a dump output that was not committed is gone before
// the run reports its end.
ErrorCode run_work(Session& session, int mode) {
  DumpOutput output;
  ErrorCode result = kOk;
  // A verify compares the images an upgrade would send: the same refusal.
  if (mode == kModeUpgrade || mode == kModeVerify) result = check_chunks_fit(session);
  if (mode == kModeDump) result = prepare_dump(session, output);
  if (result == kOk) result = open_and_sync(session);
  if (result != kOk) return result;
  if (mode == kModeUpgrade) return upgrade(session);
  if (mode == kModeDump) return dump(session, output);
  if (mode == kModeVerify) return verify_chunks(session);
  return kOk;
}

// The result text as a person reads it: without the table's line end.
std::string result_text(ErrorCode code) {
  char text[kResultTextSize] = {};
  if (code == kOk || !stb_error_text(code, text)) return "";
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

void finish_worker(Session& session, RunKind run, ErrorCode code, bool cancelled) {
  stb_close_port(session.link);
  ResultEvent result;
  result.run = run;
  result.code = code;
  result.step = session.step;
  result.text = result_text(code);
  result.detail = code != kOk ? session.failure_detail() : std::string();
  result.cancelled = cancelled;
  result.burn_started = session.burn_started;
  result.device = session.run_device;
  result.port_failure = session.port_failure;
  result.baud = session.line.baud;
  result.parity = session.line.parity;
  result.assumed_version = session.protocol_version_assumed ? session.protocol_version : 0;
  session.EndRun();
  session.Emit(result);
}

}  // namespace

ErrorCode open_and_sync(Session& session) {
  // Only a connect of this session sets a version, and each connect starts without one.
  const bool box_caught_before = session.protocol_version != 0;
  log_message(session, box_caught_before ? kReconnectStatus : "Please power on your STB.", 1);
  log_message(session, "Open Serial Port..", 1);
  session.BeginStep(SessionStep::kOpenPort);
  ErrorCode result = open_line(session);
  if (result != kOk) return result;
  log_message(session, "Sync to serial port..", 1);
  session.BeginStep(SessionStep::kHandshake);

  std::uint32_t version = 0;
  result = stb_sync(session.link, &version, nullptr, cancel_callback(session));
  // A version chosen at connect stays selected for the whole run.
  if (session.protocol_version == 0) {
    session.protocol_version = version;
    stb_set_protocol(session.link, version);
  }
  return result;
}

int connect_thread(Session& session) {
  session.protocol_version = 0;
  ErrorCode result = open_and_sync(session);
  if (result == kOk) result = read_box_layout(session);
  if (result != kOk) log_error(session, result);
  finish_worker(session, RunKind::kConnect, result, result != kOk && session.cancel_requested());
  return 1;
}

int work_thread(Session& session) {
  const ErrorCode result = run_work(session, session.mode);
  if (result != kOk) log_error(session, result);
  // A cancel that reached the worker only once the burn ran changed nothing:
  // the run reports the burn's result.
  const bool cancelled = session.cancel_requested() && !session.burn_started;
  finish_worker(session, RunKind::kWork, result, cancelled);
  return 1;
}

// transfer_total ends as the bytes the box burns: the span of every chunk
// sent or moved, the total its burn reports count against.
ErrorCode download_chunks(Session& session) {
  const int count = session.chunk_count();
  ChunkList& list = session.chunk_list;
  session.transfer_total = 0;
  for (int i = 0; i < count; ++i) {
    list.chunks[i].send_flag = session.selections[i + 1].path.empty() || chunk_skipped(session, i) ? 0 : 1;
  }

  // The next chunk to send is compressed while this one is on the line.
  const auto next_sent = [&list, count](int after) {
    for (int j = after + 1; j < count; ++j) {
      if (list.chunks[j].send_flag) return j;
    }
    return -1;
  };
  std::jthread ahead;
  const auto prepare_ahead = [&session, &ahead](int index) {
    if (ahead.joinable()) ahead.join();
    if (index < 0 || !session.link.packet_generation()) return;
    // Without a thread the chunk is compressed when it is sent, as it always could be.
    try {
      ahead = std::jthread([&session, index] { prepare_chunk_form(session, index); });
    } catch (const std::system_error&) {
    }
  };
  prepare_ahead(next_sent(-1));

  for (int i = 0; i < count; ++i) {
    const ChunkInfo& chunk = list.chunks[i];
    ErrorCode result;
    if (chunk.send_flag) prepare_ahead(next_sent(i));
    if (!chunk.send_flag && !session.selections[i + 1].path.empty()) {
      // The box holds this chunk already: it burns it where it is.
      log_chunk_step(session, "Skip Chunk:%s (unchanged)", chunk);
      session.BeginStep(SessionStep::kSkipChunk, i);
      result = move_chunk(session, chunk);
    } else if (chunk.send_flag) {
      log_chunk_step(session, "Download Chunk:%s", chunk);
      session.BeginStep(SessionStep::kSendChunk, i, chunk_flash_size(chunk));
      result = send_chunk_image(session, i);
      session.link.clock().SleepMs(kAfterChunkTransferWaitMs);
    } else {
      log_chunk_step(session, "Move Chunk:%s", chunk);
      session.BeginStep(SessionStep::kMoveChunk, i);
      result = move_chunk(session, chunk);
    }
    if (result != kOk) return result;
  }
  return kOk;
}
