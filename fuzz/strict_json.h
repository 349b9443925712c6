#pragma once
// A strict reader of one JSON document: the grammar exactly (no leading
// zeros, no lone surrogates, no raw control characters) and UTF-8 that is
// valid throughout. It gives back the decoded strings, keys and values in
// document order, so a caller can compare them with what it wrote.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whether `text` is well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The decoded strings of the document, or nothing when it is not valid JSON.
std::optional<std::vector<std::string>> strict_json_strings(std::string_view document);
