/*
 * Keeps one log callback for the whole process and hands it finished text, cut to fit a fixed
 * buffer.
 */
#include "link/log.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<LogCallback> installed{nullptr};
}

void link_set_log_callback(LogCallback callback) { installed = callback; }
LogCallback link_log_callback() { return installed.load(); }

void link_log(unsigned level, const char* format, ...) {
  // Loaded once, so that a change from another thread can't make it null between the test and the
  // call.
  LogCallback callback = installed.load();
  if (!callback) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  callback(level, "%s", text);
}

void link_log_error(const char* message) { link_log(0, "\r\n->Error:%s", message); }
