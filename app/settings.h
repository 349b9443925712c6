#pragma once
// Upgrade.ini, section "Config"; where it lives: app/settings_location.h.
// Qt-free: both front ends use it.
#include <cstdint>
#include <string>
#include <vector>

// Overrides the file (tests, --settings); empty goes back to the default.
void settings_set_path(const std::string& path);
std::string settings_path();

// Reads Port, Baud, Parity, WarningLevel, TransferFormat2, Device and
// ChunkMask into the session. Returns 1.
int settings_load();
// Writes Port, Baud and Parity (and Device when set, or empties a Device key
// the file has when none is set); everything else in the file stays as it
// was. Returns 1.
int settings_save();

// The ids of a ChunkMask value: each comma-terminated item read as a
// hexadecimal number like strtoul with base 16; at most 16 ids.
std::vector<std::uint32_t> settings_parse_chunk_mask(const std::string& text);
