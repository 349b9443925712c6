// Where Upgrade.ini lives on Windows: beside the program where that folder
// takes files and is no install folder, else under %APPDATA%.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/shared/settings_location.h"
#include "app/shared/settings_location_platform.h"
#include "link/lzma_compress.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(SettingsLocationWin32, AppDataWhenTheProgramFolderTakesNoFile) {
  // The facts are filled in by hand, so the expected paths do not depend on the folders of the
  // machine running the test.
  SettingsLocationFacts facts;
  facts.program_folder = "C:\\Program Files\\STB Upgrade\\";
  facts.program_folder_writable = false;
  facts.config_home = "C:\\Users\\tech\\AppData\\Roaming";
  const SettingsLocation location = settings_location(facts);
  EXPECT_EQ(location.path, "C:\\Users\\tech\\AppData\\Roaming\\stbupgrade\\Upgrade.ini");
  EXPECT_TRUE(location.create_folder);

  // With the program folder writable and not an install folder, the file goes beside the program
  // even though config_home is still set.
  facts.program_folder_writable = true;
  facts.program_folder_installed = false;
  EXPECT_EQ(settings_location(facts).path, "C:\\Program Files\\STB Upgrade\\Upgrade.ini");
}

TEST(SettingsLocationWin32, FactsOfThisProcess) {
  TempFolder roaming("appdata");
  // This changes the environment of the whole process, so the gathered config home is the test's
  // folder and not the user's own.
  ASSERT_EQ(_putenv_s("APPDATA", roaming.path().string().c_str()), 0);
  const SettingsLocationFacts facts = gather_settings_location_facts("");
  EXPECT_EQ(facts.config_home, roaming.path().string());
  EXPECT_TRUE(facts.home.empty()) << "no dotted folder in a Windows profile";
  EXPECT_EQ(facts.program_folder, exe_directory());
  // Must be fatal: back() on an empty string is undefined. The trailing backslash checked next
  // lets a file name be appended directly.
  ASSERT_FALSE(facts.program_folder.empty());
  EXPECT_EQ(facts.program_folder.back(), '\\');
  EXPECT_TRUE(facts.program_folder_writable) << "the build folder takes files";
  EXPECT_FALSE(facts.program_folder_installed);
}

TEST(SettingsLocationWin32, FolderChecks) {
  TempFolder folder("writable");
  EXPECT_TRUE(folder_writable(folder.path().string() + "\\"));
  // A missing folder counts as not writable.
  EXPECT_FALSE(folder_writable(folder.path().string() + "\\missing\\"));
  // The probe leaves nothing behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

  // Set by the test so that the answers below do not depend on where this machine keeps its
  // programs.
  ASSERT_EQ(_putenv_s("ProgramFiles", "C:\\Program Files"), 0);
  EXPECT_TRUE(is_install_folder("C:\\Program Files\\STB Upgrade\\"));
  // Lower case, forward slashes and no trailing separator still name the same folder.
  EXPECT_TRUE(is_install_folder("c:/program files/stb upgrade"));
  // The match has to end at a folder boundary: as plain text, this path also begins with
  // C:\Program Files.
  EXPECT_FALSE(is_install_folder("C:\\Program Files Extra\\STB Upgrade\\"));
  EXPECT_FALSE(is_install_folder("D:\\Tools\\STB Upgrade\\"));
}

TEST(SettingsLocationWin32, PrivateFolderUnderAppData) {
  TempFolder roaming("appdata");
  // Only the outer folder exists so far; the stbupgrade level has to be created by the call. The
  // second value is create_folder.
  const SettingsLocation location{(roaming.path() / "stbupgrade" / "Upgrade.ini").string(), true};
  ASSERT_TRUE(prepare_settings_folder(location));
  EXPECT_TRUE(std::filesystem::is_directory(roaming.path() / "stbupgrade"));
}

}  // namespace
