#include "app/shared/settings_location.h"

#include <filesystem>
#include <system_error>

#include "app/shared/settings_location_platform.h"
#include "link/lzma_compress.h"

namespace {

const char kSettingsFileName[] = "Upgrade.ini";
const char kSettingsFolderName[] = "stbupgrade";
const char kDefaultConfigFolder[] = ".config";

bool is_absolute(const std::string& path) { return !path.empty() && std::filesystem::path(path).is_absolute(); }

// The user's configuration folder, or empty when there is none to be had.
std::filesystem::path config_base(const SettingsLocationFacts& facts) {
  // A relative $XDG_CONFIG_HOME is invalid and ignored, as if it were unset.
  if (is_absolute(facts.config_home)) return facts.config_home;
  if (is_absolute(facts.home)) return std::filesystem::path(facts.home) / kDefaultConfigFolder;
  return {};
}

}  // namespace

SettingsLocation settings_location(const SettingsLocationFacts& facts) {
  if (!facts.chosen_file.empty()) return {facts.chosen_file, false};
  const std::string beside_program = facts.program_folder + kSettingsFileName;
  if (facts.file_beside_program) return {beside_program, false};
  // An install folder belongs to the package manager: even root keeps its
  // settings out of it, so removing the package leaves nothing behind.
  if (facts.program_folder_writable && !facts.program_folder_installed) return {beside_program, false};
  const std::filesystem::path base = config_base(facts);
  if (base.empty()) return {beside_program, false};
  return {(base / kSettingsFolderName / kSettingsFileName).string(), true};
}

SettingsLocationFacts gather_settings_location_facts(const std::string& chosen_file) {
  SettingsLocationFacts facts;
  facts.chosen_file = chosen_file;
  facts.program_folder = exe_directory();
  std::error_code error;
  facts.file_beside_program = std::filesystem::exists(facts.program_folder + kSettingsFileName, error);
  facts.program_folder_writable = folder_writable(facts.program_folder);
  facts.program_folder_installed = is_install_folder(facts.program_folder);
  facts.config_home = config_home_variable();
  facts.home = home_folder();
  return facts;
}

bool prepare_settings_folder(const SettingsLocation& location) {
  if (!location.create_folder) return true;
  const std::filesystem::path folder = std::filesystem::path(location.path).parent_path();
  // Each missing folder from the top down, so that a ~/.config made here is
  // private too.
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    // "C:" alone is no folder to make ("/" and "C:\" are there anyway).
    if (partial == partial.root_name() || partial == partial.root_path()) continue;
    std::error_code not_there;
    if (std::filesystem::is_directory(partial, not_there)) continue;
    if (!make_private_folder(partial)) return false;
  }
  std::error_code error;
  return std::filesystem::is_directory(folder, error);
}
