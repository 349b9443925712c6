// emulate and demo: the virtual box as a program of its own, and the end-to-end demo.
#include <gtest/gtest.h>

#include <signal.h>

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

TEST_F(CliTest, EmulateRefusesAFlashFileLargerThanTheFlash) {
  const std::string flash = WriteFile("big.bin", Bytes(0x80001, 0xFF));
  const ProgramResult result = run_program({"emulate", "--flash", flash, "--flash-size", "0x80000"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, "does not fit")) << result.err;
  EXPECT_EQ(result.out, "");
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
