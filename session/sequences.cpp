// The connect and upgrade sequences that run on the worker thread.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/clock.h"
#include "link/crc32.h"
#include "link/serial.h"
#include "protocol/dispatch.h"
#include "protocol/protocol.h"
#include "session/context.h"
#include "session/dump_output.h"
#include "session/failure_detail.h"
#include "session/file_check.h"
#include "session/messages.h"
#include "session/worker.h"

namespace {

constexpr int kStopBits = 1;
// Used when a raw-generation bootloader reports no version.
constexpr std::uint32_t kFallbackVersionFormat2 = 0x20;
constexpr std::uint32_t kFallbackVersionFormat1 = 0x10;
// Status line in place of "Rebooting" when the burn's result is unknown.
constexpr char kBurnUnknownStatus[] = "Burn result unknown, not rebooting: DO NOT power off!";

ErrorCode open_line() {
  const ErrorCode result = !line_device.empty() ? stb_open_device(line_device, line_baud, line_parity, kStopBits)
                                                : stb_open_port(line_port, line_baud, line_parity, kStopBits);
  if (result != kOk) {
    const std::string port = !line_device.empty() ? line_device : stb_device_name(line_port);
    const std::string problem = port_open_problem(port, line_baud, stb_port_open_failure());
    if (!problem.empty()) worker_report_failure(problem);
  }
  return result;
}

void copy_boot_version(UpgradeContext& ctx) {
  std::memset(ctx.boot_version, 0, sizeof ctx.boot_version);
  if (chunk_list.count == 0) return;
  const char* version = chunk_list.chunks[0].version;
  const void* nul = std::memchr(version, 0, kChunkTextSize);
  const std::size_t size = nul ? static_cast<const char*>(nul) - version + 1 : kChunkTextSize;
  std::memcpy(ctx.boot_version, version, size);
}

void mark_masked_chunks(UpgradeContext& ctx) {
  const int count = session_chunk_count();
  for (int i = 0; i < kChunkListCapacity; ++i) {
    const bool in_list = i < count;
    ctx.chunk_masked[i] = in_list && std::find(ctx.chunk_mask.begin(), ctx.chunk_mask.end(),
                                               chunk_list.chunks[i].id) != ctx.chunk_mask.end();
  }
}

// For a box whose version reply holds 0. Only a raw-generation bootloader
// reports no version, and the settings choose its dialect; a box that
// answered the handshake as the packet generation stays in it.
std::uint32_t version_when_none_reported(const UpgradeContext& ctx, std::uint32_t handshake_version) {
  if (handshake_version == kHandshakePacket) return kHandshakePacket;
  return ctx.transfer_format2 != 0 ? kFallbackVersionFormat2 : kFallbackVersionFormat1;
}

// The connect's result once the handshake has succeeded.
ErrorCode read_box_layout(UpgradeContext& ctx) {
  const std::uint32_t handshake_version = ctx.protocol_version;
  clock_sleep_ms(kAfterSyncWaitMs);
  log_message("Get Client protocol version  & chunk", 1);
  const ErrorCode result = stb_read_chunks(&ctx.protocol_version, &chunk_list);
  if (result != kOk) return result;
  copy_boot_version(ctx);
  if (ctx.protocol_version == 0) ctx.protocol_version = version_when_none_reported(ctx, handshake_version);
  stb_set_protocol(ctx.protocol_version);
  mark_masked_chunks(ctx);
  return kOk;
}

void log_chunk_step(const char* format, const ChunkInfo& chunk) {
  char text[kTextBlockChars + 1];
  std::snprintf(text, sizeof text, format, chunk_text(chunk.name).c_str());
  log_message(text, 1);
}

ErrorCode move_chunk(const ChunkInfo& chunk) {
  // The user database keeps its place in the box; every other chunk is
  // moved to where the box's chain has it.
  const std::uint32_t second = chunk.id == kChunkIdUserDb ? 0 : chunk.next_offset;
  const ErrorCode result = stb_move_chunk(chunk.id, second);
  // The box burns a moved chunk along with the sent ones and counts it in its reports.
  if (result == kOk) transfer_total += chunk_flash_size(chunk);
  return result;
}

// A chunk whose bytes in the file do not fit the box's span would reach the
// box cut short; nothing of the upgrade is sent then.
ErrorCode check_chunks_fit(const UpgradeContext& ctx, int count) {
  for (int i = 0; i < count; ++i) {
    const FileSelection& selection = ctx.selections[i + 1];
    if (selection.path.empty()) continue;
    const ChunkInfo& chunk = chunk_list.chunks[i];
    if (!selection_fits_chunk(selection, chunk)) {
      log_message((chunk_too_large_text(chunk, selection) + "\r\n").c_str(), 0);
      return kErrReadFileData;
    }
  }
  return kOk;
}

// `burn_started` tells whether the box was asked to burn: from then on the
// burn's own result is the run's result.
ErrorCode upgrade(bool& burn_started) {
  transfer_total = 0;
  log_message("Send Address..", 1);
  ErrorCode result = stb_set_address(0);
  if (result != kOk) return result;
  result = download_chunks();
  if (result != kOk) return result;
  // The last moment a cancel keeps the box's flash as it is; after it the
  // burn cannot be stopped and the close is refused.
  if (!begin_burning()) return kErrCancelled;
  burn_started = true;

  progress_callback(0);
  log_message("Burn Flash, DO NOT power off!", 1);
  session_post(WorkerMessage{WM_BURN_BEGIN, 0, 0, {}});
  result = stb_burn(static_cast<int>(transfer_total), progress_callback);
  if (result == kErrBurnResultUnknown) {
    // The box may still be writing its flash: a reboot now could cut the
    // burn short. It stays in its bootloader, where info can still reach it.
    log_message(kBurnUnknownStatus, 1);
    // What to do next must reach the user's eyes, not only the log.
    char text[kResultTextSize] = {};
    if (stb_error_text(result, text)) worker_keep_failure(text);
    return result;
  }
  // The box is rebooted whatever the burn's outcome when it gave one.
  stb_reboot();
  log_message("Rebooting", 1);
  return result;
}

// The whole flash, when a file was chosen for it.
ErrorCode dump(DumpOutput& output) {
  if (!output.is_open()) return kOk;
  log_message("Dump All Chunk", 1);
  return dump_into(output, 0, 0);
}

// A bad dump target costs nothing but a message: it is checked, and the
// file prepared, before the port opens.
ErrorCode prepare_dump(const UpgradeContext& ctx, DumpOutput& output) {
  const FileSelection& target = ctx.selections[1];
  if (target.path.empty()) return kOk;
  return open_dump_output(target.path, output);
}

// The work of one run; a dump output that was not committed is gone before
// the run reports its end.
ErrorCode run_work(UpgradeContext& ctx, int mode, bool& burn_started) {
  DumpOutput output;
  ErrorCode result = kOk;
  if (mode == kModeUpgrade) result = check_chunks_fit(ctx, session_chunk_count());
  if (mode == kModeDump) result = prepare_dump(ctx, output);
  if (result == kOk) result = open_and_sync();
  if (result != kOk) return result;
  if (mode == kModeUpgrade) return upgrade(burn_started);
  if (mode == kModeDump) return dump(output);
  return kOk;
}

void finish_worker(UpgradeContext& ctx, unsigned done_message, std::intptr_t wparam, std::intptr_t lparam) {
  stb_close_port();
  ctx.thread_state = Idle;
  session_post(WorkerMessage{done_message, wparam, lparam, {}});
}

}  // namespace

ErrorCode open_and_sync() {
  log_message("Please power on your STB.", 1);
  log_message("Open Serial Port..", 1);
  ErrorCode result = open_line();
  if (result != kOk) return result;
  log_message("Sync to serial port..", 1);

  std::uint32_t version = 0;
  result = stb_sync(&version, nullptr, cancel_callback);
  UpgradeContext* ctx = get_context();
  // A version chosen at connect stays selected for the whole run.
  if (ctx->protocol_version == 0) {
    ctx->protocol_version = version;
    stb_set_protocol(version);
  }
  return result;
}

int connect_thread() {
  UpgradeContext* ctx = get_context();
  ctx->thread_state = Connecting;
  ctx->protocol_version = 0;
  crc32_init_table();

  ErrorCode result = open_and_sync();
  if (result == kOk) result = read_box_layout(*ctx);
  if (result != kOk) log_error(result);
  finish_worker(*ctx, WM_CONNECT_DONE, result == kOk ? 1 : 0, 0);
  return 1;
}

int work_thread() {
  crc32_init_table();
  UpgradeContext* ctx = get_context();
  const int mode = ctx->mode;
  ctx->thread_state = Working;

  bool burn_started = false;
  const ErrorCode result = run_work(*ctx, mode, burn_started);
  if (result != kOk) log_error(result);
  // A cancel that reached the worker only once the burn ran changed nothing:
  // the run reports the burn's result.
  const bool cancelled = cancel_requested.load() != 0 && !burn_started;
  finish_worker(*ctx, WM_TASK_DONE, result != kOk ? 1 : 0, cancelled ? 1 : 0);
  return 1;
}

// transfer_total ends as the bytes the box burns: the span of every chunk
// sent or moved, the total its burn reports count against.
ErrorCode download_chunks() {
  UpgradeContext* ctx = get_context();
  const int count = session_chunk_count();
  transfer_total = 0;
  for (int i = 0; i < count; ++i) {
    chunk_list.chunks[i].send_flag = ctx->selections[i + 1].path.empty() ? 0 : 1;
  }

  for (int i = 0; i < count; ++i) {
    const ChunkInfo& chunk = chunk_list.chunks[i];
    ErrorCode result;
    if (chunk.send_flag) {
      log_chunk_step("Download Chunk:%s", chunk);
      result = send_chunk_image(i);
      clock_sleep_ms(kAfterChunkTransferWaitMs);
    } else {
      log_chunk_step("Move Chunk:%s", chunk);
      result = move_chunk(chunk);
    }
    if (result != kOk) return result;
  }
  return kOk;
}
