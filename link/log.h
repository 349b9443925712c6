#pragma once
// The protocol layer's log callback, kept at the bottom of the stack so that
// the link layer can report its own errors through it.
#include <cstdarg>

// level, printf-style format, arguments. Texts start with "\r\n" or are a short mark.
using LogCallback = void (*)(unsigned level, const char* format, ...);

void link_set_log_callback(LogCallback callback);
LogCallback link_log_callback();

// Forwards to the installed callback; does nothing when none is installed.
void link_log(unsigned level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// "\r\n->Error:%s" at level 0, the form of every link-layer error.
void link_log_error(const char* message);
