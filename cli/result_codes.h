#pragma once
// The worker reports a failure only as the result code's text in its log; the
// command line turns that text back into the code (for summaries and exits).
#include <optional>
#include <string>
#include <string_view>

#include "link/error_code.h"

// The first code of the result table whose text (with its "\r\n") is `text`.
std::optional<ErrorCode> result_code_for_text(std::string_view text);

// The code's text without its line end; empty for a code without one.
std::string result_text_for_code(ErrorCode code);
