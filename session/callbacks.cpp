// The session's ends of the protocol layer's callbacks, and the helpers that
// turn texts and progress into the session's events.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "protocol/protocol.h"
#include "session/session.h"
#include "session/worker.h"

namespace {

// A session's own log lines (results, refusals) are of the first level.
constexpr unsigned kSessionLogLevel = 0;
constexpr std::size_t kLogPrintfChars = 1024;

std::string event_text(const char* text) { return std::string(text, strnlen(text, kEventTextChars)); }

void log_at_level(Session& session, unsigned level, const char* text, bool states_failure = false) {
  if (!text || !session.HasEventSink()) return;
  session.Emit(LogEvent{level, event_text(text), states_failure});
}

}  // namespace

void log_message(Session& session, const char* text, int kind) {
  if (kind == 0) {
    log_at_level(session, kSessionLogLevel, text);
    return;
  }
  if (!text || !session.HasEventSink()) return;
  session.Emit(StatusEvent{event_text(text)});
}

void log_error(Session& session, ErrorCode code) {
  char text[kResultTextSize] = {};
  if (stb_error_text(code, text)) log_at_level(session, kSessionLogLevel, text, code != kErrCancelled);
}

void post_progress(Session& session, int percent) {
  const std::uint64_t total = session.step_total();
  const std::uint64_t clamped = percent < 0 ? 0 : static_cast<std::uint64_t>(percent > 100 ? 100 : percent);
  // Rounded up, so that a front end reckoning the percentage from the bytes
  // gets back the one the box reported.
  session.Emit(ProgressEvent{session.step, percent, (total * clamped + 99) / 100, total});
}

void log_printf(Session& session, unsigned level, const char* format, ...) {
  if (level < session.warning_level) return;
  char text[kLogPrintfChars];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a longer text and always ends it with a NUL.
  const int written = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (written < 0) return;
  log_at_level(session, level, text);
}

ProgressCallback progress_callback(Session& session) {
  return [&session](int value) { post_progress(session, value); };
}

CancelCallback cancel_callback(Session& session) {
  return [&session]() { return session.cancel_requested() ? kCancelRequested : 0; };
}

void worker_keep_failure(Session& session, const std::string& text) { session.set_failure_detail(text); }

void worker_report_failure(Session& session, const std::string& text) {
  worker_keep_failure(session, text);
  log_at_level(session, kSessionLogLevel, text.c_str(), true);
}
