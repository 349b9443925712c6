#pragma once
// The system's own words for an error number of a port call: strerror on
// Linux (errno), FormatMessage on Windows (GetLastError).
#include <string>

std::string system_error_text(int error);
