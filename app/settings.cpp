// Upgrade.ini in the form of a private profile file: "[section]" lines and
// "key=value" lines, names compared without regard to case. Saving rewrites
// only the lines of the keys it writes; every other byte stays as it was.
#include "app/settings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings_location.h"
#include "session/context.h"

namespace {

const char kSection[] = "Config";
#if defined(_WIN32)
const char kDefaultLineEnd[] = "\r\n";
#else
const char kDefaultLineEnd[] = "\n";
#endif
// A profile string is read into 256 characters: 255 and the NUL.
constexpr std::size_t kMaxValueChars = 255;

std::string path_override;

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One line of the file with its own line end, so untouched lines are
// written back byte for byte.
struct ProfileLine {
  std::string text;
  std::string end;
};

class ProfileFile {
 public:
  explicit ProfileFile(const std::string& path) : path_(path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    split(content);
  }

  std::optional<std::string> Get(const std::string& section, const std::string& key) const {
    const auto line = find_key(section, key);
    if (!line) return std::nullopt;
    const std::string& text = lines_[*line].text;
    return trim(text.substr(text.find('=') + 1));
  }

  void Set(const std::string& section, const std::string& key, const std::string& value) {
    const std::string entry = key + "=" + value;
    if (const auto line = find_key(section, key)) {
      lines_[*line].text = entry;
      return;
    }
    if (const auto header = find_section(section)) {
      const std::size_t at = end_of_entries(*header);
      lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), {entry, line_end_});
      return;
    }
    if (!lines_.empty() && lines_.back().end.empty()) lines_.back().end = line_end_;
    lines_.push_back({"[" + section + "]", line_end_});
    lines_.push_back({entry, line_end_});
  }

  // A failed write is not reported: the settings are a convenience.
  void Save() const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    for (const ProfileLine& line : lines_) out << line.text << line.end;
  }

 private:
  void split(const std::string& content) {
    std::size_t start = 0;
    while (start < content.size()) {
      const std::size_t newline = content.find('\n', start);
      if (newline == std::string::npos) {
        lines_.push_back({content.substr(start), ""});
        break;
      }
      std::size_t text_end = newline;
      if (text_end > start && content[text_end - 1] == '\r') --text_end;
      lines_.push_back({content.substr(start, text_end - start), content.substr(text_end, newline + 1 - text_end)});
      start = newline + 1;
    }
    // New lines follow the file's own line ends.
    for (const ProfileLine& line : lines_) {
      if (!line.end.empty()) {
        line_end_ = line.end;
        break;
      }
    }
  }

  static std::optional<std::string> section_name(const std::string& text) {
    const std::string trimmed = trim(text);
    if (trimmed.empty() || trimmed.front() != '[') return std::nullopt;
    const auto close = trimmed.find(']');
    if (close == std::string::npos) return std::nullopt;
    return trim(trimmed.substr(1, close - 1));
  }

  static std::optional<std::string> key_name(const std::string& text) {
    const std::string trimmed = trim(text);
    if (trimmed.empty() || trimmed.front() == ';') return std::nullopt;
    const auto equals = text.find('=');
    if (equals == std::string::npos) return std::nullopt;
    return trim(text.substr(0, equals));
  }

  // The first section of that name, as the platform's profile functions use it.
  std::optional<std::size_t> find_section(const std::string& section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const auto name = section_name(lines_[i].text);
      if (name && same_name(*name, section)) return i;
    }
    return std::nullopt;
  }

  std::optional<std::size_t> find_key(const std::string& section, const std::string& key) const {
    const auto header = find_section(section);
    if (!header) return std::nullopt;
    for (std::size_t i = *header + 1; i < lines_.size() && !section_name(lines_[i].text); ++i) {
      const auto name = key_name(lines_[i].text);
      if (name && same_name(*name, key)) return i;
    }
    return std::nullopt;
  }

  // Behind the section's last non-blank line, so a new key joins its
  // section; that line gets a line end if the file ended without one.
  std::size_t end_of_entries(std::size_t header) {
    std::size_t insert_at = header + 1;
    for (std::size_t i = header + 1; i < lines_.size() && !section_name(lines_[i].text); ++i) {
      if (!trim(lines_[i].text).empty()) insert_at = i + 1;
    }
    if (lines_[insert_at - 1].end.empty()) lines_[insert_at - 1].end = line_end_;
    return insert_at;
  }

  std::string path_;
  std::vector<ProfileLine> lines_;
  std::string line_end_ = kDefaultLineEnd;
};

// Read like the platform's integer profile function: optional blanks and
// sign, then decimal digits up to the first other character; no digits or a
// negative number give 0, a number too large stops at the type's limit.
std::uint32_t profile_number(const std::string& value) {
  std::size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  std::uint64_t number = 0;
  for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
    number = std::min<std::uint64_t>(number * 10 + static_cast<unsigned>(value[i] - '0'), UINT32_MAX);
  }
  return negative ? 0 : static_cast<std::uint32_t>(number);
}

int read_int(const ProfileFile& file, const char* key, int current) {
  const auto value = file.Get(kSection, key);
  if (!value) return current;
  return static_cast<int>(std::min<std::uint32_t>(profile_number(*value), INT_MAX));
}

std::uint32_t read_unsigned(const ProfileFile& file, const char* key, std::uint32_t current) {
  const auto value = file.Get(kSection, key);
  return value ? profile_number(*value) : current;
}

// Blanks at the cut would be lost when the value is read back after a save,
// so the cut value is trimmed as well.
std::string read_string(const ProfileFile& file, const char* key, const std::string& current) {
  const auto value = file.Get(kSection, key);
  if (!value) return current;
  return trim(value->substr(0, kMaxValueChars));
}

// One hexadecimal id in the manner of strtoul with base 16.
std::uint32_t parse_hex_id(const std::string& item) {
  std::size_t i = 0;
  while (i < item.size() && std::isspace(static_cast<unsigned char>(item[i]))) ++i;
  bool negative = false;
  if (i < item.size() && (item[i] == '+' || item[i] == '-')) negative = item[i++] == '-';
  const bool prefixed = i + 2 < item.size() && item[i] == '0' && (item[i + 1] == 'x' || item[i + 1] == 'X') &&
                        std::isxdigit(static_cast<unsigned char>(item[i + 2]));
  if (prefixed) i += 2;
  std::uint64_t number = 0;
  for (; i < item.size() && std::isxdigit(static_cast<unsigned char>(item[i])); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(item[i])));
    const unsigned digit = std::isdigit(static_cast<unsigned char>(c)) ? static_cast<unsigned>(c - '0')
                                                                       : static_cast<unsigned>(c - 'a' + 10);
    number = std::min<std::uint64_t>(number * 16 + digit, UINT32_MAX);
  }
  const auto id = static_cast<std::uint32_t>(number);
  return negative ? static_cast<std::uint32_t>(0u - id) : id;
}

}  // namespace

std::vector<std::uint32_t> settings_parse_chunk_mask(const std::string& text) {
  std::vector<std::uint32_t> ids;
  std::size_t start = 0;
  // Only comma-terminated items count; text behind the last comma is ignored.
  for (std::size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', start)) {
    if (ids.size() == kMaxChunkMaskIds) break;
    ids.push_back(parse_hex_id(text.substr(start, comma - start)));
    start = comma + 1;
  }
  return ids;
}

void settings_set_path(const std::string& path) { path_override = path; }

std::string settings_path() { return settings_location(gather_settings_location_facts(path_override)).path; }

int settings_load() {
  const ProfileFile file(settings_path());
  UpgradeContext* ctx = get_context();
  line_port = read_int(file, "Port", line_port);
  line_baud = read_int(file, "Baud", line_baud);
  line_parity = read_int(file, "Parity", line_parity);
  ctx->warning_level = read_unsigned(file, "WarningLevel", ctx->warning_level);
  ctx->transfer_format2 = read_int(file, "TransferFormat2", ctx->transfer_format2);
  line_device = read_string(file, "Device", line_device);
  ctx->chunk_mask = settings_parse_chunk_mask(read_string(file, "ChunkMask", ""));
  return 1;
}

int settings_save() {
  const SettingsLocation location = settings_location(gather_settings_location_facts(path_override));
  // The per-user folder appears with the first save, never at start-up.
  if (!prepare_settings_folder(location)) return 1;
  ProfileFile file(location.path);
  file.Set(kSection, "Port", std::to_string(line_port));
  file.Set(kSection, "Baud", std::to_string(line_baud));
  file.Set(kSection, "Parity", std::to_string(line_parity));
  // A device path wins over the port number; once cleared it must not win
  // again at the next start, so an existing key is emptied, never added.
  if (!line_device.empty() || file.Get(kSection, "Device")) {
    file.Set(kSection, "Device", line_device);
  }
  file.Save();
  return 1;
}
