/*
 * Turns numbers and raw text into what the terminal shows, and number text back into values. The
 * functions share no state and can be called in any order; read_back_notice is put together from
 * format_bytes and format_duration_ms. parse_unsigned answers unusable text with an empty
 * optional, so no number has to stand for an error.
 */
#include "cli/text_format.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/chunk.h"

// "a\r\nb\rc" becomes "a\nb\nc": a lone '\r' counts as a line end of its own. The result is never
// longer than the input, so one reservation is enough.
std::string normalise_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\n') {
      // "\r\n": the '\n' follows on the next pass.
    } else {
      out += '\n';
    }
  }
  return out;
}

std::string printable_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // A plain char may be signed; without the cast 0xE9 would turn negative and not print as two
    // digits.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else if (byte == '\\') {
      // Doubling the backslash keeps a literal "\x1B" in the text distinct from an escaped byte
      // 0x1B.
      out += "\\\\";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string format_bytes(std::uint64_t bytes) {
  constexpr double kKiB = 1024.0;
  constexpr double kMiB = 1024.0 * 1024.0;
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / kKiB);
  } else {
    std::snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(bytes) / kMiB);
  }
  return text;
}

std::string protocol_version_text(std::uint32_t version) {
  // Only the low byte counts, one half for each number; higher bits are dropped.
  return std::to_string((version >> 4) & 0xF) + "." + std::to_string(version & 0xF);
}

std::string chunk_role(std::uint32_t id) {
  switch (chunk_role_of(id)) {
    case ChunkRole::kBootloader:
      return "bootloader";
    case ChunkRole::kMainCode:
      return "main code";
    case ChunkRole::kSizeChecked:
      return "size-checked";
    case ChunkRole::kDefaultDb:
      return "default database";
    case ChunkRole::kUserDb:
      return "user database";
    case ChunkRole::kLogo:
      return "logo";
    case ChunkRole::kOther:
      break;
  }
  return "other";
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  // strtoull itself would accept a sign or a leading space, and would turn "-1" into the largest
  // value.
  if (text.empty() || text.front() == '-' || text.front() == '+' || text.front() == ' ') return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  // The base is chosen here so that "010" means ten and not octal eight. A bare "0x" is read as
  // decimal, stops at the 'x' and is refused below.
  const int base = copy.size() > 2 && copy[0] == '0' && (copy[1] == 'x' || copy[1] == 'X') ? 16 : 10;
  errno = 0;
  const unsigned long long value = std::strtoull(copy.c_str(), &end, base);
  // errno catches a value too large for the type, the end pointer trailing characters such as in
  // "12abc".
  if (errno != 0 || end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

std::string format_duration_ms(std::uint64_t ms) {
  // Rounds up, so 1 ms gives "1 s". 153000 ms gives 153 s, shown as "2 min 33 s"; from an hour on
  // the seconds are dropped, so 3899 s reads "1 h 4 min".
  const std::uint64_t seconds = (ms + 999) / 1000;
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

std::string read_back_notice(const char* what, std::uint64_t bytes, std::uint32_t baud, std::uint64_t ms) {
  return std::string(what) + " " + format_bytes(bytes) + " at " + std::to_string(baud) + " baud takes about " +
         format_duration_ms(ms) + " (the read-back is not compressed).";
}
