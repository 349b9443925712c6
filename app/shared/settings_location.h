#pragma once
// Where Upgrade.ini lives. Beside the program for portable use; in the user's
// configuration folder when the program sits where it cannot, or must not,
// write. Deciding is a pure function of facts the caller gathers, so every
// rule can be tried without touching the file system.
#include <string>

struct SettingsLocationFacts {
  std::string chosen_file;              // --settings; empty when not given
  std::string program_folder;           // with its trailing separator; empty when unknown
  bool file_beside_program = false;     // Upgrade.ini exists in program_folder
  bool program_folder_writable = false;
  bool program_folder_installed = false;  // the folder this build installs its programs into
  std::string config_home;              // $XDG_CONFIG_HOME as set; only an absolute path counts
  std::string home;                     // the user's home folder; empty when unknown
};

struct SettingsLocation {
  std::string path;
  bool create_folder = false;  // the per-user folder is made on the first save
};

// The order: the chosen file; Upgrade.ini beside the program where it exists;
// beside the program where that folder is writable and not an install
// folder; $XDG_CONFIG_HOME/stbupgrade/Upgrade.ini, or
// ~/.config/stbupgrade/Upgrade.ini when that is unset; beside the program
// when no home is known either.
SettingsLocation settings_location(const SettingsLocationFacts& facts);

// The per-user file as the help names it: ~/.config/stbupgrade/Upgrade.ini,
// on Windows %APPDATA%\stbupgrade\Upgrade.ini.
const char* per_user_settings_text();

// The facts of this process: its folder, the file system and the environment.
SettingsLocationFacts gather_settings_location_facts(const std::string& chosen_file);

// Makes the missing folders of a per-user location, private to the user.
// Nothing for a location that does not ask for it. False when it failed.
bool prepare_settings_folder(const SettingsLocation& location);
