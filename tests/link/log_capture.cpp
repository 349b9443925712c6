/*
 * Hooks a printf-style callback into the link's logging for the life of one object and collects
 * the formatted messages in a single file-wide list, which the next construction empties.
 */
#include "tests/link/log_capture.h"

#include <cstdarg>
#include <cstdio>

#include "link/log.h"

namespace {

std::vector<LogCapture::Entry> captured;

void capture(unsigned level, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  captured.push_back({level, text});
}

}  // namespace

LogCapture::LogCapture() {
  captured.clear();
  link_set_log_callback(&capture);
}

LogCapture::~LogCapture() { link_set_log_callback(nullptr); }

const std::vector<LogCapture::Entry>& LogCapture::entries() const { return captured; }
