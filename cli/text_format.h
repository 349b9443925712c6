#pragma once
// Small text helpers shared by the commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The worker's texts carry Windows line ends; the terminal wants plain ones.
std::string normalise_line_ends(std::string_view text);

// Box and file texts are raw bytes: control and non-ASCII bytes become \xNN.
std::string printable_text(std::string_view text);

// "0x%08X".
std::string hex32(std::uint32_t value);

// "512 B", "64.0 KiB", "1.50 MiB".
std::string format_bytes(std::uint64_t bytes);
// "45 s", "2 min 33 s", "1 h 4 min": a duration for people, rounded up to the second.
std::string format_duration_ms(std::uint64_t ms);
// Before a read-back: "Reading back 448.0 KiB at 115200 baud takes about 45 s
// (the read-back is not compressed)."
std::string read_back_notice(const char* what, std::uint64_t bytes, std::uint32_t baud, std::uint64_t ms);

// Protocol version as the user sees it: major.minor, 0x31 -> "3.1".
std::string protocol_version_text(std::uint32_t version);

// A short word for a chunk's role, by its id.
std::string chunk_role(std::uint32_t id);

// Decimal, or hexadecimal with a 0x prefix; the whole text must be the number.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
