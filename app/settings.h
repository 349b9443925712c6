#pragma once
// Upgrade.ini beside the program, section "Config". Qt-free: both front ends use it.
#include <string>

// Overrides the file (tests, --settings); empty goes back to the default.
void settings_set_path(const std::string& path);
std::string settings_path();

// Reads Port, Baud, Parity, WarningLevel, TransferFormat2, Device and
// ChunkMask into the session. Returns 1.
int settings_load();
// Writes Port, Baud and Parity (and Device when set); everything else in the
// file stays as it was. Returns 1.
int settings_save();
