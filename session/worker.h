#pragma once
// Worker threads and the connect, upgrade and dump sequences.
#include <cstdint>
#include <string>

#include "link/error_code.h"

class DumpOutput;

// Callbacks handed to the protocol layer.
void log_printf(unsigned level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void progress_callback(int value);
int cancel_callback();

// kind != 0: WM_STATUS_LINE, kind 0: WM_LOG_TEXT.
void log_message(const char* text, int kind);
void log_error(ErrorCode code);
void post_progress(int percent);

// 1 started, 0 refused because a worker runs. The starter takes the thread
// state and clears cancel_requested before the thread exists, so neither a
// second request nor a cancel right after the start can slip past.
int start_connect_thread();
int start_work_thread();
// Asks the running worker to stop. Refused (false) once the worker has begun
// to burn: a burn runs to its end. A cancel taken here before the burn keeps
// the worker from starting it, so the box keeps its flash.
bool request_cancel();
// The worker's step from Working to Burning; false (and no step) when a
// cancel was taken before it.
bool begin_burning();
// True when no worker runs or the running one ended within the time-out
// (measured through the clock seam); a worker that ended is joined.
bool wait_for_worker(std::uint32_t timeout_ms);

ErrorCode open_and_sync();
int connect_thread();
int work_thread();
ErrorCode download_chunks();
ErrorCode dump_all(const char* path);
ErrorCode dump_to_file(const char* path, std::uint32_t start, std::uint32_t length);
// Checks the dump's target and gets it ready (before the port opens, so a bad
// path costs nothing); the reason for a refusal goes to the failure detail.
ErrorCode open_dump_output(const std::string& path, DumpOutput& output);
// Reads the flash into `output` and commits it; nothing is written when the
// box announced no bytes.
ErrorCode dump_into(DumpOutput& output, std::uint32_t start, std::uint32_t length);
// Bytes the last dump put in its file; 0 when it wrote none.
std::uint64_t last_dump_size();

// Fixed waits of the exchange with the box.
constexpr std::uint32_t kAfterSyncWaitMs = 100;
constexpr std::uint32_t kAfterChunkTransferWaitMs = 500;
constexpr std::uint32_t kBeforeChunkTransferWaitMs = 100;
constexpr std::uint32_t kCloseWaitMs = 10000;
