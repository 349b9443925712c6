#pragma once
// Upgrade.ini, section "Config"; where it lives: app/settings_location.h.
// Qt-free: both front ends use it.
#include <cstdint>
#include <string>
#include <vector>

class Session;

// Overrides the file (tests, --settings); empty goes back to the default.
void settings_set_path(const std::string& path);
std::string settings_path();

// A value of the file that the session could not use.
struct SettingsNote {
  std::string key;   // "Baud"
  std::string text;  // "Baud=abc in X.ini is not a number; using 115200"
};

// What the last settings_load found.
struct SettingsReport {
  bool file_found = false;  // false: there is no file; the defaults hold
  // Set when the file exists but cannot be read (a folder, a FIFO, no
  // permission): nothing was loaded, and settings_save leaves it alone.
  std::string error;
  std::vector<SettingsNote> notes;  // in the order the keys are read
  std::vector<std::string> keys_used;  // keys whose values the session took ("Baud")
};

// Reads Port, Baud, Parity, WarningLevel, TransferFormat2, Device and
// ChunkMask into the session. A value that is not a number in its key's
// range leaves the session's value as it was, with a note. Returns 1.
int settings_load(Session& session);
const SettingsReport& settings_report();
// Writes Port, Baud and Parity (and Device when set, or empties a Device key
// the file has when none is set); everything else in the file stays as it
// was. A value the load could not read keeps its text while the session
// still runs on the value used in its place. Returns 1.
int settings_save(const Session& session);

// The same load and save over the file's text instead of the file: what the
// two do between reading the file and writing it, checks of the file itself
// aside. settings_load_text counts the text as a file found.
void settings_load_text(Session& session, const std::string& content);
std::string settings_save_text(const Session& session, const std::string& content);

// The ids of a ChunkMask value: each comma-terminated item read as a
// hexadecimal number like strtoul with base 16; at most 16 ids.
std::vector<std::uint32_t> settings_parse_chunk_mask(const std::string& text);
