// What the command line does with the files and ports it is given: dump
// targets of every kind (as an ordinary user), a settings file it only ever
// reads, folders and FIFOs where a file belongs, and a port another tool holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "tests/cli/cli_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/unprivileged.h"

namespace cli_test {
namespace {

// Runs the command line against a box on a pseudo-terminal and checks what becomes of the files
// and ports it is given. Tables pair a kind of path with the expected outcome, and their functions
// build that path once the test's folder exists. A refusal is judged by its message and also by
// what must not have happened: a handshake, a dump, a new file or a word about the serial port. A
// successful dump is compared with the flash read straight from the box, which the function below
// turns into text so that it can be matched with file content and program output.
std::string flash_text(emu::PtyBox& box) {
  const Bytes flash = box.Flash();
  return std::string(flash.begin(), flash.end());
}

// Uses lstat, so a symbolic link is described itself and not its target. The result starts zeroed:
// for a path that cannot be read the mode stays 0, which none of the file type tests accepts.
struct stat info_of(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info;
}

// ---- dump targets, as an ordinary user ----

struct DumpTargetCase {
  const char* label;
  // Arranges the target in the folder (as root); returns the name given to dump.
  std::string (*arrange)(const std::string& folder);
  bool succeeds;
  // Success: where the flash must be; refusal: what standard error says.
  std::string (*expected)(const std::string& folder);
  // Further checks of the folder afterwards; empty text when all is well.
  std::string (*verify)(const std::string& folder);
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const DumpTargetCase& table_case, std::ostream* out) { *out << table_case.label; }

std::string nothing_more(const std::string&) { return ""; }

// The lambdas capture nothing, which is what lets them convert to plain function pointers; the
// folder reaches them as an argument. Where one returns "" or a message, the std::string on one
// side gives both branches a common type.
const DumpTargetCase kDumpTargets[] = {
    {"RegularFile", [](const std::string& f) { return f + "/flash.bin"; }, true,
     [](const std::string& f) { return f + "/flash.bin"; }, nothing_more},
    {"ReplacedFileKeepsItsMode",
     [](const std::string& f) {
       const std::string path = f + "/flash.bin";
       std::ofstream(path) << "old";
       // Under the common umask 022 a new file would get 0644. Mode 0640 therefore shows whether
       // the dump carried the old mode over to the file that took its place.
       chmod(path.c_str(), 0640);
       hand_to_unprivileged_user(path);
       return path;
     },
     true, [](const std::string& f) { return f + "/flash.bin"; },
     [](const std::string& f) {
       // The mask 07777 keeps the permission, set-ID and sticky bits and drops the file type,
       // which st_mode also holds.
       return (info_of(f + "/flash.bin").st_mode & 07777) == 0640 ? "" : std::string("the mode changed");
     }},
    {"MissingFolder", [](const std::string& f) { return f + "/missing/flash.bin"; }, false,
     [](const std::string& f) { return "Dump Error: The folder " + f + "/missing does not exist."; },
     [](const std::string& f) {
       return std::filesystem::exists(f + "/missing") ? "the folder was made" : std::string();
     }},
    {"Directory",
     [](const std::string& f) {
       std::filesystem::create_directory(f + "/sub");
       return f + "/sub";
     },
     false, [](const std::string& f) { return "Dump Error: " + f + "/sub is a folder; name a file in it."; },
     [](const std::string& f) { return std::filesystem::is_empty(f + "/sub") ? "" : std::string("written into"); }},
    {"Symlink",
     [](const std::string& f) {
       // The link's target is relative, so it is resolved from the link's own folder. The flash
       // has to arrive in real.bin while link.bin stays a link; renaming a new file over the given
       // name would break the second condition.
       std::ofstream(f + "/real.bin") << "old";
       hand_to_unprivileged_user(f + "/real.bin");
       (void)symlink("real.bin", (f + "/link.bin").c_str());
       return f + "/link.bin";
     },
     true, [](const std::string& f) { return f + "/real.bin"; },
     [](const std::string& f) {
       return S_ISLNK(info_of(f + "/link.bin").st_mode) ? "" : std::string("the link was replaced");
     }},
    {"ReadOnlyFileOfAnotherUser",
     [](const std::string& f) {
       // This file is not handed over, but its folder is. The ordinary user could therefore rename
       // another file over it even though the file itself is read-only, so the refusal has to come
       // from looking at the file's own permissions.
       const std::string path = f + "/theirs.bin";
       std::ofstream(path) << "theirs";
       chmod(path.c_str(), 0444);
       return path;
     },
     false,
     [](const std::string& f) {
       return "Dump Error: Not replacing " + f + "/theirs.bin: you may not write it (Permission denied).";
     },
     [](const std::string& f) {
       // Content and owner are both checked: a replacement made by the ordinary user would have
       // another owner even if its text were the same.
       return read_file(f + "/theirs.bin") == "theirs" && info_of(f + "/theirs.bin").st_uid == getuid()
                  ? ""
                  : std::string("the file was replaced");
     }},
    {"CharacterDevice", [](const std::string&) { return std::string("/dev/null"); }, true, nullptr,
     [](const std::string&) { return S_ISCHR(info_of("/dev/null").st_mode) ? "" : std::string("/dev/null replaced"); }},
};

class DumpTargetTest : public CliTest, public ::testing::WithParamInterface<DumpTargetCase> {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // The folder itself changes hands, because creating, renaming and removing entries needs write
    // permission on the folder, not on the files.
    hand_to_unprivileged_user(Path(""));
  }
  // A box the ordinary user may open.
  void StartUserBox() {
    StartBox(BoxOptions(0x31));
    // The device node exists only once the box has started, so it can be handed over only after
    // StartBox.
    hand_to_unprivileged_user(box().device_path());
  }
  // Only the dump target's own folder entries, not the settings file.
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path(""))) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order. Sorting makes the lists from before and after the
    // run comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_P(DumpTargetTest, FollowsTheRulesForThatKindOfTarget) {
  const DumpTargetCase& c = GetParam();
  StartUserBox();
  // Path(".") ends in "/.", and dropping these two characters turns "/tmp/x/." into "/tmp/x". The
  // table appends "/name" to it, and a doubled slash would not match the paths in the expected
  // messages.
  const std::string base = Path(".").substr(0, Path(".").size() - 2);  // the folder, without a slash
  const std::string target = c.arrange(base);
  // Taken after the target was arranged, so that only what the program itself adds or removes
  // shows up as a difference.
  const std::vector<std::string> before = Entries();

  // --force: an existing file is replaced only when asked to.
  const ProgramResult result = run_program_as_user(Connecting("dump", {"--force", target}));

  if (c.succeeds) {
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "Dump Success!")) << result.out;
    // The character device has no expected path, since nothing written to /dev/null can be read
    // back.
    if (c.expected) {
      EXPECT_EQ(read_file(c.expected(base)), flash_text(box()));
    }
  } else {
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_TRUE(contains(result.err, c.expected(base))) << result.err;
    EXPECT_EQ(box().Stats().handshakes, 0u) << "refused before the port was opened";
    EXPECT_EQ(Entries(), before) << "no temporary file is left";
  }
  EXPECT_EQ(c.verify(base), "");
  // Holds for successful dumps as well: a temporary file must have been renamed or removed by the
  // end.
  for (const std::string& name : Entries()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Cli, DumpTargetTest, ::testing::ValuesIn(kDumpTargets),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CliTest, DumpIntoAFifoWritesThroughIt) {
  StartBox(BoxOptions(0x31));
  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader must be there first: without one the dump is refused at once.
  auto received = std::async(std::launch::async, [fifo] { return read_file(fifo); });
  const ProgramResult result = run_program(Connecting("dump", {fifo}));
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  // The reader runs beside the program because the 512 KiB flash is more than a pipe usually
  // buffers, and the writer would block with nobody draining it. get() returns after end of file,
  // which comes when the writing side is closed.
  EXPECT_EQ(received.get(), flash_text(box()));
  EXPECT_TRUE(S_ISFIFO(info_of(fifo).st_mode));
}

TEST_F(CliTest, DumpIntoAFifoThatNothingReadsIsRefused) {
  StartBox(BoxOptions(0x31));
  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const ProgramResult result = run_program(Connecting("dump", {fifo}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, "Nothing reads from " + fifo + ": start the reading program first.")) << result.err;
  // Counts dumps and not handshakes, so the test leaves open whether the box was contacted before
  // the refusal.
  EXPECT_EQ(box().Stats().dumps, 0u) << "refused before the flash was read";
}

TEST_F(CliTest, DumpToStandardOutputCarriesOnlyTheFlash) {
  StartBox(BoxOptions(0x31));
  const ProgramResult result = run_program(Connecting("dump", {"-"}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The comparison covers the whole stream, so a single progress message on standard output would
  // fail it.
  EXPECT_EQ(result.out, flash_text(box())) << "every text goes to standard error";
  EXPECT_TRUE(contains(result.err, "Dump Success! 512.0 KiB written to standard output")) << result.err;
}

// ---- a bootloader that reports no protocol version ----

// The settings choose its dialect: the default drives it as 2.0, and a 1.0
// bootloader's dump then fails with advice naming the key that helps.
struct UnreportedVersionCase {
  const char* label;
  const char* settings;
  int exit_code;
};
[[maybe_unused]] void PrintTo(const UnreportedVersionCase& c, std::ostream* out) { *out << c.label; }

class UnreportedVersionTest : public CliTest, public ::testing::WithParamInterface<UnreportedVersionCase> {};

// Both cases use the same 1.0 box and differ only in the settings text. The expected exit code
// also picks the checks: a good dump must equal the flash and come without advice, a failed one
// must leave no file.
TEST_P(UnreportedVersionTest, DumpOfAVersionOneBootloader) {
  StartBox(BoxOptions(0x10));
  WriteFile("Upgrade.ini", test_bytes::bytes_of(GetParam().settings));
  const ProgramResult result = run_program(Connecting("dump", {Path("flash.bin")}));
  EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.err;
  const std::string advice = "This bootloader reports no protocol version, so it was driven as version 2.0";
  if (GetParam().exit_code == 0) {
    EXPECT_EQ(read_file(Path("flash.bin")), flash_text(box()));
    EXPECT_FALSE(contains(result.err, advice)) << result.err;
  } else {
    EXPECT_FALSE(std::filesystem::exists(Path("flash.bin")));
    // The failure, then the advice.
    const std::size_t failure = result.err.find("Dump Error:");
    // The position found here is where the next search starts, so advice printed ahead of the
    // error does not count. The test has to stop if there is no error line, as there would be no
    // place to start from.
    ASSERT_NE(failure, std::string::npos) << result.err;
    EXPECT_NE(result.err.find(advice + " (TransferFormat2=1 in the settings file, the default). If it is a version 1.x "
                                       "bootloader, set TransferFormat2=0 in the settings file and try again.",
                              failure),
              std::string::npos)
        << result.err;
  }
}

const UnreportedVersionCase kUnreportedVersionCases[] = {
    {"DrivenAsTwoByDefault", "", 1},
    {"DrivenAsOneWithTransferFormat2Zero", "[Config]\r\nTransferFormat2=0\r\n", 0},
};

INSTANTIATE_TEST_SUITE_P(Cli, UnreportedVersionTest, ::testing::ValuesIn(kUnreportedVersionCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- the settings file is read, never written ----

const char kOddSettings[] =
    "; kept as it is\r\n"
    "[Config]\r\n"
    "Port=/dev/pts/3\r\n"
    "Baud=abc\r\n"
    "Parity=odd\r\n"
    "WarningLevel=1\r\n"
    "Mine=yes\r\n";

class SettingsUntouchedTest : public CliTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SettingsUntouchedTest, TheFileIsTheSameByteForByteAndItsProblemsAreNamed) {
  StartBox(BoxOptions(0x31));
  // The pseudo-terminal's path is known only now, so the Device line is added at run time. It
  // gives the program a port that works although the Port value above it is unusable.
  const std::string settings = std::string(kOddSettings) + "Device=" + box().device_path() + "\r\n";
  std::ofstream(Settings(), std::ios::binary) << settings;
  const std::string command = GetParam();
  // No port or line flag is given, because a flag would replace the file's value and silence the
  // very note that is looked for below.
  std::vector<std::string> arguments = {command, "--settings", Settings()};
  // The commands need different arguments: check and upgrade a firmware file, upgrade also --yes
  // so that it does not stop to ask, dump a target. info runs with the settings alone.
  if (command == "check" || command == "upgrade") arguments.push_back(WriteFile("firmware.bin", file_bytes(file_chunks())));
  if (command == "upgrade") arguments.push_back("--yes");
  if (command == "dump") arguments.push_back(Path("flash.bin"));

  const ProgramResult result = run_program(arguments);

  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  // The comparison includes the comment, the unknown key and the CRLF line ends, which a program
  // that parsed the file and saved it again could easily change.
  EXPECT_EQ(read_file(Settings()), settings);
  for (const std::string& note : {"Port=/dev/pts/3 in " + Settings() + " is not a number; using 1",
                                 "Baud=abc in " + Settings() + " is not a number; using 115200",
                                 "Parity=odd in " + Settings() + " is not a number; using 2"}) {
    EXPECT_TRUE(contains(result.err, note)) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, SettingsUntouchedTest, ::testing::Values("info", "check", "upgrade", "dump"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(CliTest, AFlagSilencesTheNoteOnTheValueItReplaces) {
  StartBox(BoxOptions(0x31));
  // Both values are bad, but only Baud is overridden by a flag. The note on Parity has to remain,
  // which shows that the flag silences one note and not all of them.
  std::ofstream(Settings()) << "[Config]\nBaud=0\nParity=9\n";
  const ProgramResult result = run_program(Connecting("info", {"--baud", "115200"}));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(contains(result.err, "Baud=")) << result.err;
  EXPECT_TRUE(contains(result.err, "Parity=9 in " + Settings() + " is out of range (0 to 4); using 2")) << result.err;
}

// A Baud the port cannot use used to reach the port, and spoil the runs after it.
TEST_F(CliTest, ABadBaudInTheSettingsIsNamedAndTheRunsGoOn) {
  StartBox(BoxOptions(0x31));
  // Zero, a negative number and a word are three ways to be unusable. Opening the stream truncates
  // the file, so each run sees only its own value.
  for (const char* baud : {"0", "-9600", "abc"}) {
    std::ofstream(Settings()) << "[Config]\nBaud=" << baud << "\n";
    const ProgramResult result = run_program(Connecting("info", {}));
    EXPECT_EQ(result.exit_code, 0) << baud << result.err;
    EXPECT_TRUE(contains(result.err, std::string("Baud=") + baud + " in " + Settings())) << result.err;
    EXPECT_TRUE(contains(result.err, "; using 115200")) << result.err;
  }
  // One handshake for each of the three runs: every one fell back to 115200 and reached the box,
  // and none spoiled the port for the next.
  EXPECT_EQ(box().Stats().handshakes, 3u);
}

TEST_F(CliTest, AMissingSettingsFileIsAnErrorAndIsNotCreated) {
  const std::string missing = Path("missing.ini");
  // The port is missing as well. If the program went past the settings file, its error would be
  // about the serial port, which the check below rules out.
  const ProgramResult result = run_program({"info", "--settings", missing, "--port", Path("no-such-port")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, "The settings file " + missing + " does not exist.")) << result.err;
  EXPECT_FALSE(contains(result.out + result.err, "serial port")) << "stopped before the port";
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// ---- folders and FIFOs where a file belongs ----

struct NotAFileCase {
  const char* label;
  bool fifo;  // else a folder
  // The command, given the path of the folder or FIFO.
  std::vector<std::string> (*command)(const CliTest& test, const std::string& path);
  const char* message;  // in standard error, after the path
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const NotAFileCase& table_case, std::ostream* out) { *out << table_case.label; }

// The methods are public because the free functions in the table call them from outside the class.
// Their port does not exist, so a command that accepts the folder or FIFO gives itself away with a
// serial port error.
class NotAFileTest : public CliTest, public ::testing::WithParamInterface<NotAFileCase> {
 public:
  std::vector<std::string> WithSettings(const std::string& command, const std::string& settings) const {
    return {command, "--settings", settings, "--port", Path("no-such-port")};
  }
  std::vector<std::string> WithFirmware(const std::string& command, const std::string& file) const {
    return {command, "--yes", file, "--settings", Settings(), "--port", Path("no-such-port")};
  }
};

std::vector<std::string> settings_for_info(const CliTest& t, const std::string& p) {
  // The cast is valid only because the test passes itself, a NotAFileTest. The table's functions
  // take a CliTest since the case struct comes before this class, which needs the struct as its
  // parameter type.
  return static_cast<const NotAFileTest&>(t).WithSettings("info", p);
}
std::vector<std::string> settings_for_dump(const CliTest& t, const std::string& p) {
  std::vector<std::string> command = static_cast<const NotAFileTest&>(t).WithSettings("dump", p);
  // dump needs a target, and /dev/null leaves no file behind should the command get that far.
  command.push_back("/dev/null");
  return command;
}
std::vector<std::string> firmware_for_check(const CliTest& t, const std::string& p) {
  std::vector<std::string> command = static_cast<const NotAFileTest&>(t).WithFirmware("check", p);
  command.erase(command.begin() + 1);  // check takes no --yes
  return command;
}
std::vector<std::string> firmware_for_upgrade(const CliTest& t, const std::string& p) {
  return static_cast<const NotAFileTest&>(t).WithFirmware("upgrade", p);
}
// Takes no settings and no port, so the test object is not needed. The parameter is there to fit
// the table's function type.
std::vector<std::string> inspect(const CliTest&, const std::string& p) { return {"inspect", p}; }

const NotAFileCase kNotAFileCases[] = {
    {"SettingsFolderInfo", false, settings_for_info, "is a folder, not a file."},
    {"SettingsFifoInfo", true, settings_for_info, "is a FIFO, not a file."},
    {"SettingsFolderDump", false, settings_for_dump, "is a folder, not a file."},
    {"FirmwareFolderCheck", false, firmware_for_check, ": it is a folder, not a file."},
    {"FirmwareFifoUpgrade", true, firmware_for_upgrade, ": it is a FIFO, not a file."},
    {"InspectFolder", false, inspect, ": cannot open the file, it is a folder, not a file"},
    {"InspectFifo", true, inspect, ": cannot open the file, it is a FIFO, not a file"},
};

// Used to abort (a folder as settings), report absurd sizes or wait for ever
// (a FIFO); now each ends at once with a message and exit 1.
TEST_P(NotAFileTest, EndsWithAMessageAndExitOne) {
  const std::string path = Path("thing");
  if (GetParam().fifo) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  } else {
    std::filesystem::create_directory(path);
  }
  const ProgramResult result = run_program(GetParam().command(*this, path));
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  // Messages that start with a colon follow the path directly, as in "thing: it is a folder"; the
  // others need a space, as in "thing is a folder".
  EXPECT_TRUE(contains(result.err, path + (GetParam().message[0] == ':' ? "" : " ") + GetParam().message))
      << result.err;
  EXPECT_FALSE(contains(result.out + result.err, "serial port")) << "nothing was connected";
  EXPECT_FALSE(contains(result.out + result.err, "MiB")) << "no size was made up";
}

INSTANTIATE_TEST_SUITE_P(Cli, NotAFileTest, ::testing::ValuesIn(kNotAFileCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- one port, one tool ----

TEST_F(CliTest, APortThatAnotherToolHoldsIsReportedBusy) {
  StartBox(BoxOptions(0x31));
  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK
  // keeps open from waiting for a carrier.
  const int holder = open(box().device_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  // The lock belongs to this open descriptor and lasts until it is closed, so holder must stay
  // open for the whole run of the program.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

  const ProgramResult result = run_program(Connecting("info", {"--json"}));

  close(holder);
  EXPECT_EQ(result.exit_code, 1);
  const std::string busy = "Port busy: " + box().device_path() + " is in use by another program.";
  EXPECT_TRUE(contains(result.err, "Connect Error: Can not connect serial port! " + busy)) << result.err;
  // The reason has to be the same in both forms: after the general error on standard error, and
  // alone as the detail in the JSON.
  EXPECT_TRUE(contains(result.out, "\"detail\":\"" + busy + "\"")) << result.out;
  EXPECT_EQ(box().Stats().handshakes, 0u);
}

TEST_F(CliTest, ASecondStbupgradeOnTheSamePortIsTurnedAway) {
  emu::BoxOptions options = BoxOptions(0x31);
  options.faults.silent = true;  // the first tool waits in the handshake
  StartBox(options);
  RunningProgram first(Connecting("dump", {Path("flash.bin")}));
  // Waiting for this text makes sure that the first program already has the port. Started right
  // away, the second could win the race and the roles would be swapped.
  ASSERT_TRUE(first.WaitForError("Sync to serial port..")) << first.err();

  const ProgramResult second = run_program(Connecting("info", {}));

  EXPECT_EQ(second.exit_code, 1);
  EXPECT_TRUE(contains(second.err, "Port busy: " + box().device_path())) << second.err;
  first.Signal(SIGINT);
  const ProgramResult ended = first.Finish();
  // 130 is 128 plus 2, the number of SIGINT, as shells report an interrupted command. The
  // interrupted dump must not leave its target behind either.
  EXPECT_EQ(ended.exit_code, 130) << ended.err;
  EXPECT_FALSE(std::filesystem::exists(Path("flash.bin")));
}

}  // namespace
}  // namespace cli_test
