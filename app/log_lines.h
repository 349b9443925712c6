#pragma once
// How the pages' logs take the worker's texts: every message ends its line,
// so that the next one never runs on into it.
#include <string>

inline bool ends_line(const std::string& text) { return !text.empty() && (text.back() == '\n' || text.back() == '\r'); }

// The text with the platform's line end added when it has none.
inline std::string as_log_line(const std::string& text) { return text.empty() || ends_line(text) ? text : text + "\r\n"; }
