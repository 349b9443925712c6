// Upgrade.ini in the form of a private profile file: "[section]" lines and
// "key=value" lines, names compared without regard to case. Saving rewrites
// only the lines of the keys it writes; every other byte stays as it was.
#include "app/shared/settings.h"

#include "link/parity.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shared/settings_location.h"
#include "session/input_file.h"
#include "session/port_choice.h"
#include "session/session.h"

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

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string trim(std::string_view text) { return std::string(trimmed(text)); }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

enum class LineKind { kOther, kSection, kKey };

// One line of the file with its own line end, so untouched lines are
// written back byte for byte. What the line is and the name it holds are
// worked out once, when it is read or written, not at every look-up.
class ProfileLine {
 public:
  ProfileLine(std::string line_text, std::string line_end) : end(std::move(line_end)), text_(std::move(line_text)) {
    Classify();
  }
  const std::string& text() const { return text_; }
  void SetText(std::string line_text) {
    text_ = std::move(line_text);
    Classify();
  }
  LineKind kind() const { return kind_; }
  bool blank() const { return blank_; }
  // The section's or the key's name, trimmed.
  std::string_view name() const { return std::string_view(text_).substr(name_start_, name_size_); }

  std::string end;

 private:
  void Classify() {
    const std::string_view whole(text_);
    const std::string_view line = trimmed(whole);
    blank_ = line.empty();
    kind_ = LineKind::kOther;
    std::string_view name;
    const auto close = line.find(']');
    const auto equals = whole.find('=');
    if (!line.empty() && line.front() == '[' && close != std::string_view::npos) {
      kind_ = LineKind::kSection;
      name = trimmed(line.substr(1, close - 1));
    } else if (!line.empty() && line.front() != ';' && equals != std::string_view::npos) {
      kind_ = LineKind::kKey;
      name = trimmed(whole.substr(0, equals));
    }
    name_start_ = name.empty() ? 0 : static_cast<std::size_t>(name.data() - text_.data());
    name_size_ = name.size();
  }

  std::string text_;
  LineKind kind_ = LineKind::kOther;
  bool blank_ = true;
  std::size_t name_start_ = 0;
  std::size_t name_size_ = 0;
};

class ProfileFile {
 public:
  // Reads the file when it is a regular file; `input()` tells what was found.
  explicit ProfileFile(const std::string& path) : path_(path), input_(check_input_file(path)) {
    if (!input_.ok()) return;
    std::string content;
    if (!read_all(path, content)) {
      input_.state = InputFileState::kUnreadable;
      input_.reason = "cannot be read";
      return;
    }
    split(content);
  }

  // The lines of a settings file's text, as if read from a regular file.
  static ProfileFile FromText(const std::string& content) {
    ProfileFile file;
    file.input_.state = InputFileState::kRegular;
    file.split(content);
    return file;
  }

  const InputFileCheck& input() const { return input_; }

  std::string Text() const {
    std::string text;
    for (const ProfileLine& line : lines_) text.append(line.text()).append(line.end);
    return text;
  }

  std::optional<std::string> Get(const std::string& section, const std::string& key) const {
    const auto line = find_key(section, key);
    if (!line) return std::nullopt;
    const std::string& text = lines_[*line].text();
    return trim(std::string_view(text).substr(text.find('=') + 1));
  }

  void Set(const std::string& section, const std::string& key, const std::string& value) {
    const std::string entry = key + "=" + value;
    if (const auto line = find_key(section, key)) {
      lines_[*line].SetText(entry);
      return;
    }
    if (const auto header = find_section(section)) {
      const std::size_t at = end_of_entries(*header);
      lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), ProfileLine(entry, line_end_));
    } else {
      if (!lines_.empty() && lines_.back().end.empty()) lines_.back().end = line_end_;
      lines_.push_back({"[" + section + "]", line_end_});
      lines_.push_back({entry, line_end_});
    }
  }

  // A failed write is not reported: the settings are a convenience. Only a
  // regular file is rewritten, or a missing one created: a folder, FIFO or
  // device named as the settings file is never written to.
  void Save() const {
    const InputFileState state = check_input_file(path_).state;
    if (state != InputFileState::kRegular && state != InputFileState::kMissing) return;
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << Text();
  }

 private:
  ProfileFile() = default;

  // A read error of the stream library would otherwise end the program.
  static bool read_all(const std::string& path, std::string& content) {
    try {
      std::ifstream in(path, std::ios::binary);
      if (!in) return false;
      content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      return !in.bad();
    } catch (const std::exception&) {
      return false;
    }
  }

  void split(const std::string& content) {
    // Room for every line at once: growing would move every line read so far.
    lines_.reserve(static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) + 1);
    std::size_t start = 0;
    while (start < content.size()) {
      const std::size_t newline = content.find('\n', start);
      if (newline == std::string::npos) {
        lines_.emplace_back(content.substr(start), "");
        break;
      }
      std::size_t text_end = newline;
      if (text_end > start && content[text_end - 1] == '\r') --text_end;
      lines_.emplace_back(content.substr(start, text_end - start), content.substr(text_end, newline + 1 - text_end));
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

  // Only the first section of a name counts, as the platform's profile
  // functions use it, and in it the first line of each key. A settings file
  // is a few lines: a scan of them allocates nothing.
  std::optional<std::size_t> find_section(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].kind() == LineKind::kSection && same_name(lines_[i].name(), section)) return i;
    }
    return std::nullopt;
  }

  std::optional<std::size_t> find_key(std::string_view section, std::string_view key) const {
    const auto header = find_section(section);
    if (!header) return std::nullopt;
    for (std::size_t i = *header + 1; i < lines_.size() && lines_[i].kind() != LineKind::kSection; ++i) {
      if (lines_[i].kind() == LineKind::kKey && same_name(lines_[i].name(), key)) return i;
    }
    return std::nullopt;
  }

  // Behind the section's last non-blank line, so a new key joins its
  // section; that line gets a line end if the file ended without one.
  std::size_t end_of_entries(std::size_t header) {
    std::size_t insert_at = header + 1;
    for (std::size_t i = header + 1; i < lines_.size() && lines_[i].kind() != LineKind::kSection; ++i) {
      if (!lines_[i].blank()) insert_at = i + 1;
    }
    if (lines_[insert_at - 1].end.empty()) lines_[insert_at - 1].end = line_end_;
    return insert_at;
  }

  std::string path_;
  InputFileCheck input_;
  std::vector<ProfileLine> lines_;
  std::string line_end_ = kDefaultLineEnd;
};

// A value shown in a note is cut to this many characters.
constexpr std::size_t kShownValueChars = 40;

struct NumberRange {
  long long lowest;
  long long highest;
};

constexpr NumberRange kPortRange{kLowestPortNumber, kHighestPortNumber};
constexpr NumberRange kBaudRange{1, INT_MAX};
constexpr NumberRange kParityRange{kParityNone, kParitySpace};
constexpr NumberRange kWarningLevelRange{0, UINT32_MAX};
constexpr NumberRange kTransferFormat2Range{INT_MIN, INT_MAX};

// A decimal integer: optional blanks and sign, digits, then nothing but
// blanks and perhaps a ";" comment. Nothing when the value is not one; a
// number too large for the type comes back as its limit (out of every range).
std::optional<long long> setting_number(const std::string& value) {
  std::size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  const std::size_t digits_start = i;
  constexpr long long kCeiling = LLONG_MAX / 10 - 10;
  long long number = 0;
  for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
    number = std::min(number * 10 + (value[i] - '0'), kCeiling);
  }
  if (i == digits_start) return std::nullopt;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  if (i < value.size() && value[i] != ';') return std::nullopt;
  return negative ? -number : number;
}

std::string shown_value(const std::string& value) {
  if (value.size() <= kShownValueChars) return value;
  return value.substr(0, kShownValueChars) + "...";
}

// What the last load found, and the line settings whose text could not be
// read: those keep their text at the next save unless the session has since
// chosen another value.
SettingsReport last_report;
struct UnreadValue {
  std::string key;
  long long used;  // what the session went on with
};
std::vector<UnreadValue> unread_values;

// The key's number when the file holds a usable one; otherwise `current`,
// with a note saying so.
long long read_number(const ProfileFile& file, const char* key, long long current, NumberRange range) {
  const auto value = file.Get(kSection, key);
  if (!value) return current;
  const auto number = setting_number(*value);
  if (number && *number >= range.lowest && *number <= range.highest) {
    last_report.keys_used.push_back(key);
    return *number;
  }
  std::string text = std::string(key) + "=" + shown_value(*value) + " in " + settings_path();
  if (!number) {
    text += " is not a number";
  } else {
    text += " is out of range (" + std::to_string(range.lowest) + " to " + std::to_string(range.highest) + ")";
  }
  text += "; using " + std::to_string(current);
  last_report.notes.push_back({key, text});
  unread_values.push_back({key, current});
  return current;
}

int read_int(const ProfileFile& file, const char* key, int current, NumberRange range) {
  return static_cast<int>(read_number(file, key, current, range));
}

// Writes a line setting unless the file holds text we could not read and
// the session still runs on the value it used in its place.
void write_number(ProfileFile& file, const char* key, int value) {
  for (const UnreadValue& unread : unread_values) {
    if (same_name(unread.key, key) && unread.used == value) return;
  }
  file.Set(kSection, key, std::to_string(value));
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

namespace {

// A chosen file is the location as given: the program folder, environment
// and file system are looked up only for the default, not at every load.
SettingsLocation current_location() {
  if (!path_override.empty()) return {path_override, false};
  return settings_location(gather_settings_location_facts(path_override));
}

}  // namespace

std::string settings_path() { return current_location().path; }

namespace {

void load_keys(Session& session, const ProfileFile& file) {
  LineSettings& line = session.line;
  line.port = read_int(file, "Port", line.port, kPortRange);
  line.baud = read_int(file, "Baud", line.baud, kBaudRange);
  line.parity = read_int(file, "Parity", line.parity, kParityRange);
  session.warning_level =
      static_cast<std::uint32_t>(read_number(file, "WarningLevel", session.warning_level, kWarningLevelRange));
  session.transfer_format2 = read_int(file, "TransferFormat2", session.transfer_format2, kTransferFormat2Range);
  line.device = read_string(file, "Device", line.device);
  session.chunk_mask = settings_parse_chunk_mask(read_string(file, "ChunkMask", ""));
}

void save_keys(const Session& session, ProfileFile& file) {
  const LineSettings& line = session.line;
  write_number(file, "Port", line.port);
  write_number(file, "Baud", line.baud);
  write_number(file, "Parity", line.parity);
  // A device path wins over the port number; once cleared it must not win
  // again at the next start, so an existing key is emptied, never added.
  if (!line.device.empty() || file.Get(kSection, "Device")) {
    file.Set(kSection, "Device", line.device);
  }
}

}  // namespace

int settings_load(Session& session) {
  last_report = SettingsReport{};
  unread_values.clear();
  const ProfileFile file(settings_path());
  const InputFileCheck& input = file.input();
  last_report.file_found = input.state != InputFileState::kMissing;
  if (input.state != InputFileState::kRegular && input.state != InputFileState::kMissing) {
    last_report.error = "The settings file " + settings_path() + " " + input.reason + ".";
    return 1;
  }
  load_keys(session, file);
  return 1;
}

void settings_load_text(Session& session, const std::string& content) {
  last_report = SettingsReport{};
  unread_values.clear();
  last_report.file_found = true;
  load_keys(session, ProfileFile::FromText(content));
}

std::string settings_save_text(const Session& session, const std::string& content) {
  ProfileFile file = ProfileFile::FromText(content);
  save_keys(session, file);
  return file.Text();
}

const SettingsReport& settings_report() { return last_report; }

int settings_save(const Session& session) {
  // A file that could not be read is not ours to replace.
  if (!last_report.error.empty()) return 1;
  const SettingsLocation location = current_location();
  // The per-user folder appears with the first save, never at start-up.
  if (!prepare_settings_folder(location)) return 1;
  ProfileFile file(location.path);
  if (file.input().state != InputFileState::kRegular && file.input().state != InputFileState::kMissing) return 1;
  save_keys(session, file);
  file.Save();
  return 1;
}
