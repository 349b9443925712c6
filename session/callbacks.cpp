// The session's ends of the protocol layer's callbacks, and the helpers that
// turn texts and progress into worker messages.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "protocol/protocol.h"
#include "session/context.h"
#include "session/messages.h"
#include "session/worker.h"

void log_message(const char* text, int kind) {
  if (!text || !session_has_message_sink()) return;
  WorkerMessage message;
  message.message = kind != 0 ? WM_STATUS_LINE : WM_LOG_TEXT;
  // The text block holds 255 characters; a longer text is cut there.
  message.text.assign(text, strnlen(text, kTextBlockChars));
  session_post(std::move(message));
}

void log_error(ErrorCode code) {
  char text[kResultTextSize] = {};
  if (stb_error_text(code, text)) log_message(text, 0);
}

void post_progress(int percent) {
  WorkerMessage message;
  message.message = WM_PROGRESS;
  message.wparam = percent;
  session_post(std::move(message));
}

void log_printf(unsigned level, const char* format, ...) {
  if (level < get_context()->warning_level) return;
  char text[kLogPrintfChars];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a longer text and always ends it with a NUL.
  const int written = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (written < 0) return;
  log_message(text, 0);
}

void progress_callback(int value) { post_progress(value); }

int cancel_callback() { return cancel_requested.load(); }
