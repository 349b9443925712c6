#pragma once
// The connect, upgrade and dump sequences a session's worker runs, and the
// session's ends of the protocol layer's callbacks. Each takes the session
// it works for; none keeps state of its own.
#include <cstdint>
#include <string>

#include "link/error_code.h"
#include "protocol/protocol.h"
#include "session/session.h"

class DumpOutput;

// The protocol layer's log lines at or above the session's warning level,
// as Log events.
void log_printf(Session& session, unsigned level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
// kind != 0: a status line, kind 0: a log line (level 0).
void log_message(Session& session, const char* text, int kind);
// The result code's text as a log line, when it has one.
void log_error(Session& session, ErrorCode code);
// A Progress event of the running step.
void post_progress(Session& session, int percent);
// The callbacks handed to the protocol layer for this session.
ProgressCallback progress_callback(Session& session);
CancelCallback cancel_callback(Session& session);

// Bodies of the two workers; both end with the Result event. Return 1.
int connect_thread(Session& session);
int work_thread(Session& session);

ErrorCode open_and_sync(Session& session);
ErrorCode download_chunks(Session& session);
ErrorCode dump_all(Session& session, const char* path);
// The same into an output made ready before the port opened.
ErrorCode dump_all(Session& session, DumpOutput& output);
ErrorCode dump_to_file(Session& session, const char* path, std::uint32_t start, std::uint32_t length);
// Checks the dump's target and gets it ready (before the port opens, so a bad
// path costs nothing); the reason for a refusal goes to the failure detail.
ErrorCode open_dump_output(Session& session, const std::string& path, DumpOutput& output);
// Reads the flash into `output` and commits it; nothing is written when the
// box announced no bytes.
ErrorCode dump_into(Session& session, DumpOutput& output, std::uint32_t start, std::uint32_t length);

// Keeps `text` as the run's failure detail and shows it in the log.
void worker_report_failure(Session& session, const std::string& text);
// Keeps `text` as the run's failure detail when the log has said it already.
void worker_keep_failure(Session& session, const std::string& text);
