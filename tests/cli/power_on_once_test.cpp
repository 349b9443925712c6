// A job connects twice, to read the layout and then for the work: only the
// first connect asks for the box to be powered on.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

constexpr char kPowerOn[] = "Please power on your STB.";
constexpr char kReconnect[] = "Reconnecting; the box stays in its bootloader: do not power it off.";

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct JobCase {
  const char* label;
  const char* command;
  bool firmware;  // FILE is a firmware file; else OUT, a dump's file
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const JobCase& c, std::ostream* out) { *out << c.label; }

const JobCase kJobs[] = {{"Upgrade", "upgrade", true}, {"Verify", "verify", true}, {"Dump", "dump", false}};

class PowerOnOnceTest : public CliTest, public ::testing::WithParamInterface<JobCase> {};

TEST_P(PowerOnOnceTest, TheJobAsksForPowerOnceAndReconnectsWithoutIt) {
  StartBox(BoxOptions(0x31));
  std::vector<std::string> rest;
  if (std::string(GetParam().command) == "upgrade") rest.push_back("--yes");
  // The box's own chunks: a verify finds them matching.
  rest.push_back(GetParam().firmware ? WriteFile("firmware.bin", file_bytes(file_chunks(box_image())))
                                     : Path("flash.bin"));
  const ProgramResult result = run_program(Connecting(GetParam().command, rest));
  const std::string all = result.out + result.err;
  EXPECT_EQ(result.exit_code, 0) << all;
  EXPECT_EQ(count_of(all, kPowerOn), 1) << all;
  EXPECT_EQ(count_of(all, kReconnect), 1) << all;
  EXPECT_LT(all.find(kPowerOn), all.find(kReconnect)) << all;
}

INSTANTIATE_TEST_SUITE_P(Cli, PowerOnOnceTest, ::testing::ValuesIn(kJobs),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace cli_test
