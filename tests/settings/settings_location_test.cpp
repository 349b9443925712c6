// Where Upgrade.ini is looked for and written: the rules as a table, the facts
// gathered from this process, and the private folder made on the first save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "app/shared/settings_location.h"
#include "link/lzma_compress.h"
#include "tests/support/temp_folder.h"

namespace {

// The trailing slash belongs to the folder value: kBeside is exactly this text with the file name
// behind it.
const char kProgramFolder[] = "/opt/stb/bin/";
const char kBeside[] = "/opt/stb/bin/Upgrade.ini";
// The XDG folder is .cfg rather than .config, so the expected path shows whether XDG_CONFIG_HOME
// or HOME decided the result.
const char kXdgFile[] = "/home/ann/.cfg/stbupgrade/Upgrade.ini";
const char kHomeFile[] = "/home/ann/.config/stbupgrade/Upgrade.ini";

// One row of the rule table. An empty string in a text field stands for a flag not given or a
// variable not set.
struct LocationCase {
  const char* label;
  const char* chosen_file;
  bool file_beside_program;
  bool writable;
  bool installed;
  const char* config_home;
  const char* home;
  const char* expected_path;
  bool expected_create_folder;
};

// GoogleTest finds this by argument lookup and prints the label instead of the raw bytes of the
// struct.
[[maybe_unused]] void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.label; }

class SettingsLocationTable : public ::testing::TestWithParam<LocationCase> {};

// Every fact comes from the row, so a failing label points at one rule. The folder flag is checked
// with the path, because a right path with a wrong flag would make a folder nobody asked for or
// leave a needed one unmade.
TEST_P(SettingsLocationTable, PicksTheFileAndWhetherItsFolderIsMade) {
  const LocationCase& c = GetParam();
  SettingsLocationFacts facts;
  facts.chosen_file = c.chosen_file;
  facts.program_folder = kProgramFolder;
  facts.file_beside_program = c.file_beside_program;
  facts.program_folder_writable = c.writable;
  facts.program_folder_installed = c.installed;
  facts.config_home = c.config_home;
  facts.home = c.home;

  const SettingsLocation location = settings_location(facts);
  EXPECT_EQ(location.path, c.expected_path);
  EXPECT_EQ(location.create_folder, c.expected_create_folder);
}

// The rows fix this order: a chosen file, a file already beside the program, a folder that is
// writable and not an install folder, an absolute XDG_CONFIG_HOME, HOME with .config, and at last
// beside the program again. Only the two user folders ask for creation. For example, writable and
// installed with no file present skips the portable rule and ends at kXdgFile with true.
INSTANTIATE_TEST_SUITE_P(
    Rules, SettingsLocationTable,
    ::testing::Values(
        // label, --settings, beside, writable, installed, XDG_CONFIG_HOME, HOME, path, make folder
        LocationCase{"settings_flag_beats_a_file_beside", "/tmp/mine.ini", true, true, false, "/home/ann/.cfg",
                     "/home/ann", "/tmp/mine.ini", false},
        LocationCase{"settings_flag_beats_the_user_folder", "/tmp/mine.ini", false, false, true, "/home/ann/.cfg",
                     "/home/ann", "/tmp/mine.ini", false},
        LocationCase{"present_beside_is_kept_though_read_only", "", true, false, false, "/home/ann/.cfg",
                     "/home/ann", kBeside, false},
        LocationCase{"present_beside_is_kept_in_an_install_folder", "", true, true, true, "", "/home/ann", kBeside,
                     false},
        LocationCase{"writable_folder_is_portable_use", "", false, true, false, "/home/ann/.cfg", "/home/ann",
                     kBeside, false},
        LocationCase{"read_only_folder_goes_to_xdg", "", false, false, false, "/home/ann/.cfg", "/home/ann",
                     kXdgFile, true},
        LocationCase{"read_only_folder_without_xdg_goes_to_dot_config", "", false, false, false, "", "/home/ann",
                     kHomeFile, true},
        LocationCase{"install_folder_writable_by_root_goes_to_xdg", "", false, true, true, "/home/ann/.cfg",
                     "/home/ann", kXdgFile, true},
        LocationCase{"relative_xdg_is_ignored", "", false, false, false, "rel/cfg", "/home/ann", kHomeFile, true},
        LocationCase{"no_home_at_all_stays_beside", "", false, false, false, "", "", kBeside, false}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.label); });

// The program folder is left unset while writable is true, so the portable rule applies and puts
// the name behind an empty folder. HOME is set to show that it does not win here.
TEST(SettingsLocation, AnUnknownProgramFolderMeansTheBareNameInTheCurrentFolder) {
  SettingsLocationFacts facts;
  facts.program_folder_writable = true;
  facts.home = "/home/ann";
  EXPECT_EQ(settings_location(facts).path, "Upgrade.ini");
}

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  // A null value removes the variable for the lifetime of the object; anything else replaces it.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before the change, because setenv and unsetenv may
    // invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    // A variable that was unset before is removed again rather than set to an empty string, which
    // a program could tell apart.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly after another change to it.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Both guards live to the end of the test, so the facts are gathered while the two variables hold
// the values set here.
TEST(SettingsLocationFacts, ComeFromTheProgramAndTheEnvironment) {
  const ScopedVariable config_home("XDG_CONFIG_HOME", "/srv/cfg");
  const ScopedVariable home("HOME", "/srv/home");
  const SettingsLocationFacts facts = gather_settings_location_facts("/tmp/chosen.ini");
  EXPECT_EQ(facts.chosen_file, "/tmp/chosen.ini");
  EXPECT_EQ(facts.program_folder, exe_directory());
  EXPECT_EQ(facts.config_home, "/srv/cfg");
  EXPECT_EQ(facts.home, "/srv/home");
  // The tests are never run from the folder the build installs into.
  EXPECT_FALSE(facts.program_folder_installed);
}

// With HOME unset the home folder has to come from the account, so the account running the tests
// needs one on record.
TEST(SettingsLocationFacts, AMissingHomeVariableFallsBackToTheAccount) {
  const ScopedVariable home("HOME", nullptr);
  EXPECT_FALSE(gather_settings_location_facts("").home.empty());
}

class SettingsFolderTest : public ::testing::Test {
 protected:
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
  // failed stat gives 0, so a folder that was not made fails a comparison with 0700 instead of
  // passing unnoticed.
  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777u) : 0u;
  }

  TempFolder folder_{"settings-folder"};
  // This refers to the path held by folder_, so it must stay declared after it.
  const std::filesystem::path& root_ = folder_.path();
};

// Two levels are missing at the start, and both must end up 0700, not just the innermost one.
TEST_F(SettingsFolderTest, TheFirstSaveMakesEveryMissingFolderPrivate) {
  const SettingsLocation location{(root_ / ".config" / "stbupgrade" / "Upgrade.ini").string(), true};
  ASSERT_TRUE(prepare_settings_folder(location));
  EXPECT_EQ(mode_of(root_ / ".config"), 0700u);
  EXPECT_EQ(mode_of(root_ / ".config" / "stbupgrade"), 0700u);
  EXPECT_FALSE(std::filesystem::exists(location.path));  // the file is the save's to write
}

TEST_F(SettingsFolderTest, AnExistingFolderIsLeftAsItIs) {
  std::filesystem::create_directory(root_ / "shared");
  // The mode is set explicitly because the one create_directory gives depends on the umask.
  std::filesystem::permissions(root_ / "shared", std::filesystem::perms(0755));
  ASSERT_TRUE(prepare_settings_folder({(root_ / "shared" / "stbupgrade" / "Upgrade.ini").string(), true}));
  EXPECT_EQ(mode_of(root_ / "shared"), 0755u);
  EXPECT_EQ(mode_of(root_ / "shared" / "stbupgrade"), 0700u);
}

// A false flag counts as success with nothing to do, even though the folder of the path does not
// exist.
TEST_F(SettingsFolderTest, ALocationThatDoesNotAskForItMakesNothing) {
  ASSERT_TRUE(prepare_settings_folder({(root_ / "portable" / "Upgrade.ini").string(), false}));
  EXPECT_FALSE(std::filesystem::exists(root_ / "portable"));
}

TEST_F(SettingsFolderTest, AFileInTheWayFails) {
  // The temporary stream closes at the end of this statement, so the regular file is in place
  // before the call tries to make a folder below it.
  std::ofstream(root_ / "blocked") << "not a folder";
  EXPECT_FALSE(prepare_settings_folder({(root_ / "blocked" / "stbupgrade" / "Upgrade.ini").string(), true}));
}

}  // namespace
