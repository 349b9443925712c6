#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

#include "app/shared/settings_location.h"
#include "app/shared/settings_location_platform.h"

namespace {

std::string getenv_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string folded(const std::filesystem::path& path) {
  std::string text = path.lexically_normal().string();
  for (char& c : text) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

bool is_within(const std::string& folder, const std::string& base) {
  if (folder.empty() || base.empty()) return false;
  const std::string a = folded(folder);
  const std::string b = folded(base);
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '\\');
}

}  // namespace

std::string home_folder() { return ""; }

std::string config_home_variable() { return getenv_text("APPDATA"); }

bool folder_writable(const std::string& folder) {
  // The folder's attributes say nothing of its access list: only making a
  // file there tells (Program Files takes none from an ordinary user).
  const std::string base = folder.empty() ? std::string(".\\") : folder;
  std::random_device seed;
  char name[32];
  std::snprintf(name, sizeof name, "stbupgrade-%08x.tmp", static_cast<unsigned>(seed()));
  const std::string probe = base + name;
  const HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

bool is_install_folder(const std::string& folder) {
  // The installer's place; an administrator could write there, but the
  // settings stay out of it so that uninstalling leaves nothing behind.
  return is_within(folder, getenv_text("ProgramFiles")) || is_within(folder, getenv_text("ProgramW6432")) ||
         is_within(folder, getenv_text("ProgramFiles(x86)"));
}

bool make_private_folder(const std::filesystem::path& folder) {
  // A folder under %APPDATA% inherits the profile's access list: the user's own.
  std::error_code error;
  std::filesystem::create_directory(folder, error);
  return !error;
}

const char* per_user_settings_text() { return "%APPDATA%\\stbupgrade\\Upgrade.ini"; }
