/*
 * Supplies the POSIX answers that gather_settings_location_facts collects before settings_location
 * chooses a path. Unknown values come back as empty strings, and nothing is cached, so a changed
 * environment shows at the next call.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/shared/settings_location.h"
#include "app/shared/settings_location_platform.h"

#ifndef STB_INSTALL_BINDIR
#define STB_INSTALL_BINDIR ""
#endif

namespace {

std::string getenv_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Symbolic links are resolved first, and the appended empty part evens out a trailing separator:
// "/usr/bin/" equals "/usr/bin". An empty side matches nothing, so a build without
// STB_INSTALL_BINDIR has no install folder.
bool same_folder(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code error;
  const auto canonical_a = std::filesystem::weakly_canonical(a, error);
  if (error) return false;
  const auto canonical_b = std::filesystem::weakly_canonical(b, error);
  if (error) return false;
  return canonical_a.lexically_normal() / "" == canonical_b.lexically_normal() / "";
}

}  // namespace

std::string home_folder() {
  std::string home = getenv_text("HOME");
  if (!home.empty()) return home;
  // HOME can be missing under service managers; the account still has one.
  const passwd* account = getpwuid(getuid());
  return account && account->pw_dir ? account->pw_dir : "";
}

std::string config_home_variable() { return getenv_text("XDG_CONFIG_HOME"); }

bool folder_writable(const std::string& folder) {
  const std::string path = folder.empty() ? "." : folder;
  return access(path.c_str(), W_OK) == 0;
}

bool is_install_folder(const std::string& folder) { return same_folder(folder, STB_INSTALL_BINDIR); }

bool make_private_folder(const std::filesystem::path& folder) {
  constexpr mode_t kOwnerOnly = 0700;
  // EEXIST also arises for a plain file of that name; prepare_settings_folder's closing
  // is_directory test turns that into a failure.
  return mkdir(folder.c_str(), kOwnerOnly) == 0 || errno == EEXIST;
}

const char* per_user_settings_text() { return "~/.config/stbupgrade/Upgrade.ini"; }
