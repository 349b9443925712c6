// emulate and demo: the virtual box as a program of its own, and the end-to-end demo.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/box_setup.h"

#include "tests/cli/cli_fixture.h"
#include "tests/cli/json_value.h"

namespace cli_test {
namespace {

// Runs the emulate and demo commands as whole programs and judges them by exit code, both output
// streams and the files they leave. A test that needs a live box starts it as a RunningProgram,
// takes the first output line as the device path and hands that path to a second program run. It
// then sends SIGINT and calls Finish(), because the counters it checks are printed when the box
// stops. The refusal tests expect a program that ends by itself and prints no device. The last two
// tests call newer_version and shell_word directly.
struct EmulateCase {
  const char* label;
  const char* protocol;
  const char* version_text;
  const char* connect_stats;  // what one connect leaves in the box's statistics
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const EmulateCase& table_case, std::ostream* out) { *out << table_case.label; }

// The protocol byte holds major and minor version in its two hex digits, so 0x21 has to be
// reported as "2.1". The comma at the end of each statistics text closes the number: "commands 1,"
// does not match a box that counted "commands 10,".
const EmulateCase kEmulateCases[] = {{"Raw", "0x21", "2.1", "handshakes 1, commands 1,"},
                                     {"Packet", "0x31", "3.1", "handshakes 1, commands 2,"}};

class EmulateTest : public CliTest, public ::testing::WithParamInterface<EmulateCase> {};

TEST_P(EmulateTest, ServesTheBoxOnThePrintedPathUntilStopped) {
  RunningProgram box_program({"emulate", "--protocol", GetParam().protocol, "--flash-size", "0x80000", "--main-name",
                              "maincodeH", "--boot-version", "SMT07 v1.00"});
  // The path is complete only when its newline has arrived. Cutting the output earlier could give
  // half a path, which the info run would then fail to open.
  ASSERT_TRUE(box_program.WaitForOutput("\n")) << box_program.out();
  const std::string device = box_program.out().substr(0, box_program.out().find('\n'));
  ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device;

  const ProgramResult info = run_program({"info", "--json", "--port", device, "--settings", Settings()});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  const auto document = parse_json(info.out);
  ASSERT_TRUE(document) << info.out;
  EXPECT_EQ((*document)["protocol_version"].text, GetParam().version_text);
  // The JSON carries a plain number, so the flag's text 0x80000 has to come back as 524288.
  EXPECT_EQ((*document)["flash_size"].number, 0x80000);
  EXPECT_EQ((*document)["family"]["label"].text, "ZOR new Dravo HD firmware");

  // The box serves until it is interrupted, so the signal has to come before Finish() waits for
  // the end. An interrupt is the normal way to stop it, hence exit code 0 below.
  box_program.Signal(SIGINT);
  const ProgramResult stopped = box_program.Finish();
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_TRUE(contains(stopped.err, std::string("Virtual box stopped: ") + GetParam().connect_stats)) << stopped.err;
}

// GoogleTest builds the test names from these labels, so within a table they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cli, EmulateTest, ::testing::ValuesIn(kEmulateCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A flash that cannot be the box's is refused before anything is read: a
// device or a huge file would keep the program reading.
struct RefusedFlashCase {
  const char* label;
  // A function instead of a path, because the table is built before the test's folder exists.
  std::string (*make)(const std::string& folder);  // in that folder
  const char* reason;
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const RefusedFlashCase& c, std::ostream* out) { *out << c.label; }

std::string endless_device(const std::string&) { return "/dev/zero"; }

std::string a_folder(const std::string& folder) { return folder; }

// Opening a FIFO for reading normally blocks until a writer comes, and none comes here. A program
// that opened it before looking at its kind would hang.
std::string a_fifo(const std::string& folder) {
  const std::string path = folder + "/flash.fifo";
  EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
  return path;
}

// A gigabyte without writing one: the file is sparse.
std::string a_huge_file(const std::string& folder) {
  const std::string path = folder + "/huge.bin";
  std::ofstream(path).close();
  std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
  return path;
}

std::string one_byte_too_many(const std::string& folder) {
  const std::string path = folder + "/big.bin";
  std::ofstream(path).close();
  // 0x80001 is 524289 bytes, one more than the flash holds. Rounded to one decimal this is still
  // 512.0 KiB, so the expected message shows the same figure for the file and for the flash.
  std::filesystem::resize_file(path, 0x80001);
  return path;
}

std::string a_missing_file(const std::string& folder) { return folder + "/missing.bin"; }

// Reasons that start with a colon or a bare file name leave out the folder, which is known only at
// run time. The newline at the end makes sure that nothing follows the reason on its line.
const RefusedFlashCase kRefusedFlashes[] = {
    {"EndlessDevice", endless_device, "/dev/zero: it is a device, not a file\n"},
    {"Folder", a_folder, ": it is a folder, not a file\n"},
    {"Fifo", a_fifo, "flash.fifo: it is a FIFO, not a file\n"},
    {"HugeSparseFile", a_huge_file, "huge.bin (1024.00 MiB) does not fit into a flash of 512.0 KiB\n"},
    {"OneByteTooMany", one_byte_too_many, "big.bin (512.0 KiB) does not fit into a flash of 512.0 KiB\n"},
    {"Missing", a_missing_file, "missing.bin: it does not exist\n"},
};

class RefusedFlashTest : public CliTest, public ::testing::WithParamInterface<RefusedFlashCase> {};

TEST_P(RefusedFlashTest, EmulateSaysWhyAndExitsTwo) {
  ASSERT_TRUE(std::filesystem::create_directory(Path("flashes")));
  const std::string flash = GetParam().make(Path("flashes"));
  const ProgramResult result = run_program({"emulate", "--flash", flash, "--flash-size", "0x80000"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(contains(result.err, "emulate: ")) << result.err;
  EXPECT_TRUE(contains(result.err, GetParam().reason)) << result.err;
  // Scripts take the device from standard output, so a refused start has to leave it empty.
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cli, RefusedFlashTest, ::testing::ValuesIn(kRefusedFlashes),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CliTest, EmulateServesAFlashFileThatFillsTheFlashExactly) {
  const Bytes flash = box_flash();
  // The other side of the OneByteTooMany limit. The run tests an exact fit only as long as the
  // image is as large as the --flash-size given below.
  ASSERT_EQ(flash.size(), kFlashSize);
  RunningProgram box_program({"emulate", "--flash", WriteFile("flash.bin", flash), "--flash-size", "0x80000"});
  ASSERT_TRUE(box_program.WaitForOutput("\n")) << box_program.out();
  const std::string device = box_program.out().substr(0, box_program.out().find('\n'));
  const ProgramResult info = run_program({"info", "--json", "--port", device, "--settings", Settings()});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  box_program.Signal(SIGINT);
  EXPECT_EQ(box_program.Finish().exit_code, 0);
}

struct DemoCase {
  const char* label;
  const char* protocol;
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const DemoCase& table_case, std::ostream* out) { *out << table_case.label; }

const DemoCase kDemoCases[] = {{"Raw", "0x21"}, {"Packet", "0x31"}};

class DemoTest : public ::testing::TestWithParam<DemoCase> {};

TEST_P(DemoTest, PassesEndToEnd) {
  const ProgramResult result = run_program({"demo", "--protocol", GetParam().protocol, "--flash-size", "0x80000"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "DEMO PASSED: firmware 1.0.0 -> 1.1.0")) << result.out;
  // The two counts add up to five chunks: the demo's upgrade has to send just the two that need it
  // and leave the other three in place.
  EXPECT_TRUE(contains(result.out, "2 chunks sent, 3 kept")) << result.out;
  EXPECT_TRUE(contains(result.out, "Dump All Chunk")) << result.out;
  EXPECT_FALSE(contains(result.out, "DEMO FAILED"));
}

INSTANTIATE_TEST_SUITE_P(Cli, DemoTest, ::testing::ValuesIn(kDemoCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- files to practise with ----

// The words after "stbupgrade" of the output's line that starts with `start`.
std::vector<std::string> command_in(const std::string& out, const std::string& start) {
  // The two spaces match the indent of a printed command, so the same words inside running text
  // are not taken for one.
  const std::size_t at = out.find("  " + start);
  if (at == std::string::npos) return {};
  // Without a newline, end is npos, and the length end - at is still more than what is left, so
  // substr takes the rest of the text.
  const std::size_t end = out.find('\n', at);
  // Splits at white space and knows no quotes, so it suits only paths that shell_word would leave
  // bare. "  stbupgrade upgrade --port DEVICE f.bin" gives upgrade, --port, DEVICE, f.bin.
  std::istringstream line(out.substr(at, end - at));
  std::vector<std::string> words;
  for (std::string word; line >> word;) words.push_back(word);
  if (!words.empty()) words.erase(words.begin());  // "stbupgrade"
  return words;
}

// The first line a running program printed: the virtual box's device.
std::string device_of(RunningProgram& program) {
  // The empty text fails the callers' test for "/dev/", so a box that did not start is reported
  // there.
  if (!program.WaitForOutput("\n")) return "";
  return program.out().substr(0, program.out().find('\n'));
}

// The kept files serve the commands the demo prints, on a box of the demo's kind.
TEST_F(CliTest, DemoKeepMakesTheFolderAndPrintsCommandsThatReuseItsFiles) {
  // Two levels deep and made nowhere in this test, so --keep has to create both folders.
  const std::string dir = Path("practice/box");
  const ProgramResult demo =
      run_program({"demo", "--protocol", "0x21", "--flash-size", "0x80000", "--keep", dir});
  ASSERT_EQ(demo.exit_code, 0) << demo.out << demo.err;
  const std::string firmware = dir + "/firmware-1.1.0.bin";
  const std::string flash = dir + "/box-flash-1.0.0.bin";
  EXPECT_EQ(read_file(flash).size(), kFlashSize);
  EXPECT_EQ(run_program({"inspect", firmware}).exit_code, 0);

  const std::vector<std::string> emulate = command_in(demo.out, "stbupgrade emulate ");
  EXPECT_EQ(emulate, (std::vector<std::string>{"emulate", "--flash", flash, "--flash-size", "0x80000", "--protocol",
                                               "0x21"}))
      << demo.out;
  std::vector<std::string> upgrade = command_in(demo.out, "stbupgrade upgrade ");
  // This check must stop the test on a mismatch, since the code below writes to upgrade[2].
  ASSERT_EQ(upgrade, (std::vector<std::string>{"upgrade", "--port", "DEVICE", firmware})) << demo.out;

  RunningProgram box_program(emulate);
  const std::string device = device_of(box_program);
  ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device;
  // The placeholder is replaced before the insertion, while it is still at index 2. The three
  // words inserted after "upgrade" then move it to index 5: upgrade, --yes, --settings, the
  // settings path, --port, the device, the firmware.
  upgrade[2] = device;
  upgrade.insert(upgrade.begin() + 1, {"--yes", "--settings", Settings()});
  const ProgramResult upgraded = run_program(upgrade);
  EXPECT_EQ(upgraded.exit_code, 0) << upgraded.out << upgraded.err;
  EXPECT_TRUE(contains(upgraded.out, "Upgrade Success!")) << upgraded.out;
  box_program.Signal(SIGINT);
  EXPECT_TRUE(contains(box_program.Finish().err, "burns 1,"));
}

TEST_F(CliTest, DemoKeepRefusesToWriteOverAFileAndKeepsNothing) {
  const std::string dir = Path("practice");
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  // Only one of the two names that --keep uses is taken. The free one, box-flash-1.0.0.bin, must
  // be missing at the end too, which shows that a refusal leaves no half-filled set.
  const std::string firmware = WriteFile("practice/firmware-1.1.0.bin", Bytes{'m', 'i', 'n', 'e'});
  const ProgramResult demo = run_program({"demo", "--flash-size", "0x80000", "--keep", dir});
  EXPECT_EQ(demo.exit_code, 1) << demo.out << demo.err;
  EXPECT_TRUE(contains(demo.out, "DEMO FAILED: " + firmware + " exists already; nothing was kept")) << demo.out;
  EXPECT_FALSE(contains(demo.out, "== Connect")) << "the demo ran:\n" << demo.out;
  EXPECT_EQ(read_file(firmware), "mine");
  EXPECT_FALSE(std::filesystem::exists(dir + "/box-flash-1.0.0.bin"));
}

struct FirmwareCase {
  const char* label;
  // These flags go to emulate alone. The upgrade run is told nothing about the box, so the written
  // firmware has to suit it by itself.
  std::vector<std::string> box_flags;
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const FirmwareCase& c, std::ostream* out) { *out << c.label; }

const FirmwareCase kFirmwareCases[] = {
    {"DefaultBox", {}},
    {"OtherFamilyAndFlash",
     {"--protocol", "0x21", "--flash-size", "0x80000", "--main-name", "maincodeH", "--boot-version", "SMT07 v1.00",
      "--main-version", "2.3.9"}},
};

class EmulateFirmwareTest : public CliTest, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(EmulateFirmwareTest, WritesAFileTheBoxTakes) {
  const std::string firmware = Path("for-the-box.bin");
  std::vector<std::string> arguments = {"emulate", "--firmware", firmware};
  arguments.insert(arguments.end(), GetParam().box_flags.begin(), GetParam().box_flags.end());
  RunningProgram box_program(arguments);
  // The upgrade reads the firmware file right after the device line appears, so emulate has to
  // have written it by then.
  const std::string device = device_of(box_program);
  ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device;
  // Standard output holds the device alone, for scripts.
  EXPECT_EQ(box_program.out(), device + "\n");

  const ProgramResult upgraded =
      run_program({"upgrade", "--yes", "--port", device, "--settings", Settings(), firmware});
  EXPECT_EQ(upgraded.exit_code, 0) << upgraded.out << upgraded.err;
  box_program.Signal(SIGINT);
  const ProgramResult stopped = box_program.Finish();
  EXPECT_TRUE(contains(stopped.err, "stbupgrade upgrade --port " + device + " " + firmware)) << stopped.err;
  EXPECT_TRUE(contains(stopped.err, "burns 1,")) << stopped.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, EmulateFirmwareTest, ::testing::ValuesIn(kFirmwareCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CliTest, EmulateFirmwareRefusesAnExistingFileAndStartsNoBox) {
  const std::string firmware = WriteFile("mine.bin", Bytes{'m', 'i', 'n', 'e'});
  const ProgramResult result = run_program({"emulate", "--firmware", firmware});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, firmware + " exists already; no firmware file was written")) << result.err;
  // No device line means that no box was offered, although the flags were otherwise valid.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(read_file(firmware), "mine");
}

// The last number is raised as a whole, not digit by digit: 1.0.9 becomes 1.0.10. A text without a
// number gets " new". Fifteen nines would grow to 16 characters, and the 13 letters plus " new" to
// 17, so both stay as they are.
TEST(NewerVersion, RaisesTheLastNumberOrMarksTheText) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.0.0", "1.0.1"}, {"1.0.9", "1.0.10"}, {"v99", "v100"}, {"beta", "beta new"},
      // No room left in the 15 characters of the field: the text stays.
      {"999999999999999", "999999999999999"}, {"abcdefghijklm", "abcdefghijklm"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(newer_version(given), expected) << given;
}

// Inside single quotes a shell gives no character a special meaning, so a quote in the text has to
// close them, add \' and open them again: it's becomes 'it'\''s'. The empty text needs '' or it
// would vanish from the command.
TEST(ShellWord, QuotesWhatAShellWouldSplitOrExpand) {
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/kept/firmware-1.1.0.bin", "/tmp/kept/firmware-1.1.0.bin"},
      {"my box/flash.bin", "'my box/flash.bin'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"", "''"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(shell_word(given), expected) << given;
}

}  // namespace
}  // namespace cli_test
