#pragma once
// Usage errors in plain words: what a flag's value must be, and the command
// or flag a mistyped word was probably meant to be.
#include <CLI/CLI.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Edits (insert, delete, replace, swap two neighbours) from `a` to `b`.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The name `word` was most likely meant to be: the one fewest edits away,
// if that is close enough for a typing slip; nothing otherwise.
std::optional<std::string> closest_name(std::string_view word, const std::vector<std::string>& names);

// How a number's range is written in the message.
enum class NumberStyle { kDecimal, kHex };

// A whole number (decimal, or hexadecimal with 0x) from `lowest` to
// `highest`; `zero_too` also lets 0 through (for "off"). The value is handed
// on in decimal, so that no other reading of the text (octal) can differ.
// The message names `flag`: "--baud must be a whole number from 50 to 4000000".
CLI::Validator whole_number(const std::string& flag, std::uint64_t lowest, std::uint64_t highest,
                            NumberStyle style = NumberStyle::kDecimal, bool zero_too = false);
// One of `values`, written as a number (decimal or 0x hexadecimal).
CLI::Validator listed_number(const std::string& flag, const std::vector<std::uint64_t>& values,
                             NumberStyle style = NumberStyle::kHex);
// A decimal share from 0 to 1.
CLI::Validator share(const std::string& flag);
// One of `names` (any case).
CLI::Validator one_of(const std::string& flag, const std::vector<std::string>& names);
// --parity: one of the parity names (any case).
CLI::Validator parity_flag();
// Anything but an empty text: an empty path is a slip, never "the default".
// `hint` says what to give instead ("name a file").
CLI::Validator non_empty_path(const std::string& name, const std::string& hint = "name a file");

// The text of a parse error for people: the validators' own sentences
// without CLI11's "NAME: " in front.
std::string parse_error_text(const CLI::ParseError& error);

// What the words CLI11 left over mean, once a parse went through: a command
// that does not exist, a flag the command does not have, an argument too
// many. Empty when nothing was left over and a command was given.
std::string leftover_problem(const CLI::App& program);

// The hint under a usage error: where the help of the command is.
std::string help_hint(const CLI::App& program);
