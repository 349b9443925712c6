#pragma once
// The facts of settings_location that differ between Linux and Windows.
#include <filesystem>
#include <string>

// The user's home, and the variable naming the configuration folder
// ($XDG_CONFIG_HOME; on Windows %APPDATA%, and no home: a Windows user's
// settings never go into a dotted folder of the profile).
std::string home_folder();
std::string config_home_variable();
// Whether new files can be made in `folder` (empty: the current folder).
bool folder_writable(const std::string& folder);
// The folder this build's programs are installed into (the package's, or
// on Windows one under Program Files).
bool is_install_folder(const std::string& folder);
// One folder readable by its owner only; an existing one counts as made.
bool make_private_folder(const std::filesystem::path& folder);
