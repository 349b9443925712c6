// emulate and demo: the virtual box as a program of its own, and the end-to-end demo.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/json_value.h"

namespace cli_test {
namespace {

struct EmulateCase {
  const char* label;
  const char* protocol;
  const char* version_text;
  const char* connect_stats;  // what one connect leaves in the box's statistics
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const EmulateCase& table_case, std::ostream* out) { *out << table_case.label; }

const EmulateCase kEmulateCases[] = {{"Raw", "0x21", "2.1", "handshakes 1, commands 1,"},
                                     {"Packet", "0x31", "3.1", "handshakes 1, commands 2,"}};

class EmulateTest : public CliTest, public ::testing::WithParamInterface<EmulateCase> {};

TEST_P(EmulateTest, ServesTheBoxOnThePrintedPathUntilStopped) {
  RunningProgram box_program({"emulate", "--protocol", GetParam().protocol, "--flash-size", "0x80000", "--main-name",
                              "maincodeH", "--boot-version", "SMT07 v1.00"});
  ASSERT_TRUE(box_program.WaitForOutput("\n")) << box_program.out();
  const std::string device = box_program.out().substr(0, box_program.out().find('\n'));
  ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device;

  const ProgramResult info = run_program({"info", "--json", "--port", device, "--settings", Settings()});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  const auto document = parse_json(info.out);
  ASSERT_TRUE(document) << info.out;
  EXPECT_EQ((*document)["protocol_version"].text, GetParam().version_text);
  EXPECT_EQ((*document)["flash_size"].number, 0x80000);
  EXPECT_EQ((*document)["family"]["label"].text, "ZOR new Dravo HD firmware");

  box_program.Signal(SIGINT);
  const ProgramResult stopped = box_program.Finish();
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_TRUE(contains(stopped.err, std::string("Virtual box stopped: ") + GetParam().connect_stats)) << stopped.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, EmulateTest, ::testing::ValuesIn(kEmulateCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A flash that cannot be the box's is refused before anything is read: a
// device or a huge file would keep the program reading.
struct RefusedFlashCase {
  const char* label;
  std::string (*make)(const std::string& folder);  // in that folder
  const char* reason;
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const RefusedFlashCase& c, std::ostream* out) { *out << c.label; }

std::string endless_device(const std::string&) { return "/dev/zero"; }

std::string a_folder(const std::string& folder) { return folder; }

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
  std::filesystem::resize_file(path, 0x80001);
  return path;
}

std::string a_missing_file(const std::string& folder) { return folder + "/missing.bin"; }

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
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cli, RefusedFlashTest, ::testing::ValuesIn(kRefusedFlashes),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CliTest, EmulateServesAFlashFileThatFillsTheFlashExactly) {
  const Bytes flash = box_flash();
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
  EXPECT_TRUE(contains(result.out, "2 chunks sent, 3 kept")) << result.out;
  EXPECT_TRUE(contains(result.out, "Dump All Chunk")) << result.out;
  EXPECT_FALSE(contains(result.out, "DEMO FAILED"));
}

INSTANTIATE_TEST_SUITE_P(Cli, DemoTest, ::testing::ValuesIn(kDemoCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace cli_test
