// The settings file is the user's: any content must load, and the wizard's
// save must give back at the next load what this load read, while every line
// it does not write stays as it was. Run over the file's text: the file
// functions are these plus the checks of the file itself, which the settings
// tests cover, and a file written and read three times per input held the
// target to about 2,000 inputs a second.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/shared/settings.h"
#include "fuzz/harness.h"
#include "session/session.h"

namespace {

// A value is read into at most this many characters.
constexpr std::size_t kMaxValueChars = 255;
// The keys a save may write, and so the only lines it may change.
constexpr std::string_view kWrittenKeys[] = {"Port", "Baud", "Parity", "Device"};
constexpr std::string_view kSectionLine = "[Config]";

struct Loaded {
  int port;
  int baud;
  int parity;
  std::string device;
  std::uint32_t warning_level;
  int transfer_format2;
  std::vector<std::uint32_t> chunk_mask;

  bool operator==(const Loaded&) const = default;
};

// Into a fresh session, which holds the start values.
FUZZ_HARNESS Loaded load(const std::string& content) {
  Session session;
  settings_load_text(session, content);
  const LineSettings& line = session.line;
  return {line.port, line.baud, line.parity, line.device, session.warning_level, session.transfer_format2,
          session.chunk_mask};
}

// Lines split at '\n'; a '\r' before it stays in the line, so that lines
// compare byte for byte. A final line end gives no empty line behind it.
FUZZ_HARNESS std::vector<std::string> lines_of(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t newline = content.find('\n', start);
    if (newline == std::string::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, newline - start));
    start = newline + 1;
  }
  return lines;
}

FUZZ_HARNESS bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

FUZZ_HARNESS std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A line that sets one of the written keys, in whatever section.
FUZZ_HARNESS bool sets_written_key(std::string_view line) {
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view name = trimmed(line.substr(0, equals));
  return std::any_of(std::begin(kWrittenKeys), std::end(kWrittenKeys),
                     [&](std::string_view key) { return same_name(name, key); });
}

// What a save adds: the section when the file has none, and key lines (a
// line of the old file that sets a written key may stay as it was, too).
FUZZ_HARNESS bool is_added_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line == kSectionLine || sets_written_key(line);
}

// The old file's last line, when it had no line end, may get the file's own.
FUZZ_HARNESS bool same_line(const std::string& old_line, const std::string& new_line, bool may_gain_end) {
  if (new_line == old_line) return true;
  return may_gain_end && new_line.size() == old_line.size() + 1 && new_line.back() == '\r' &&
         new_line.compare(0, old_line.size(), old_line) == 0;
}

// Every line of the old file that sets none of the written keys is in the
// new file, in the same order; every other line of the new file is one the
// save adds.
FUZZ_HARNESS bool only_written_keys_changed(const std::string& old_content, const std::string& new_content) {
  const std::vector<std::string> before = lines_of(old_content);
  const std::vector<std::string> after = lines_of(new_content);
  const bool ends_without_line_end = !old_content.empty() && old_content.back() != '\n';
  std::size_t next = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string& line = before[i];
    if (sets_written_key(line)) continue;
    const bool may_gain_end = ends_without_line_end && i + 1 == before.size();
    while (next < after.size() && !same_line(line, after[next], may_gain_end)) {
      if (!is_added_line(after[next])) return false;
      ++next;
    }
    if (next == after.size()) return false;
    ++next;
  }
  for (; next < after.size(); ++next) {
    if (!is_added_line(after[next])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Notes name the file; a chosen name spares looking up the default location.
  static const bool named = (settings_set_path("Upgrade.ini"), true);
  (void)named;
  const std::string before(reinterpret_cast<const char*>(data), size);
  const Loaded first = load(before);
  if (first.device.size() > kMaxValueChars) __builtin_trap();
  if (first.chunk_mask.size() > static_cast<std::size_t>(kMaxChunkMaskIds)) __builtin_trap();

  Session session;
  session.line = LineSettings{first.port, first.baud, first.parity, first.device};
  const std::string after = settings_save_text(session, before);
  if (!only_written_keys_changed(before, after)) __builtin_trap();

  const Loaded second = load(after);
  if (!(second == first)) __builtin_trap();
  return 0;
}
