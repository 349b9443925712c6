// upgrade against a virtual box: the whole road, refusals, failures, Ctrl-C.
#include <gtest/gtest.h>

#include <signal.h>

#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

// Runs the command-line program's upgrade against an emulated box and judges it from three sides:
// the exit code, the text on each output stream, and the flash and counters the box itself holds.
// A test sets up the box's options, faults and pacing first, because StartBox takes them, and then
// launches the program with Connecting's arguments. Plain cases use run_program and look at the
// finished result. Interrupt cases use RunningProgram: they wait for a line on standard error to
// know which phase was reached, send SIGINT, and collect the result with Finish.
struct GenerationCase {
  const char* label;
  std::uint32_t protocol;
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const GenerationCase& table_case, std::ostream* out) { *out << table_case.label; }

// Each row runs every UpgradeTest body once, so a generation added here gets both the flash check
// and the step-order check.
const GenerationCase kGenerations[] = {{"Raw20", 0x20}, {"Raw21", 0x21}, {"Packet30", 0x30}, {"Packet31", 0x31}};

// WithParamInterface only adds GetParam to the fixture. The TEST_F cases below use CliTest
// directly, so they run once and not once per generation.
class UpgradeTest : public CliTest, public ::testing::WithParamInterface<GenerationCase> {};

TEST_P(UpgradeTest, LeavesExactlyTheExpectedFlash) {
  // Kept so that the expected image can be built from the same bytes the box started with.
  const Bytes old_flash = box_flash();
  StartBox(BoxOptions(GetParam().protocol, old_flash));
  const Bytes file = file_bytes(file_chunks());
  const ProgramResult result = run_program(Connecting("upgrade", {"--yes", WriteFile("firmware.bin", file)}));
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "Upgrade Success!")) << result.out;
  // The whole image is compared, so a stray write outside the two listed chunks fails the test
  // too.
  EXPECT_EQ(box().Flash(), expected_flash(old_flash, file, {kMain, kDefaultDb}));
  // A second burn or reboot would leave the same flash behind; only the counters can show it.
  EXPECT_EQ(box().Stats().burns, 1u);
  EXPECT_EQ(box().Stats().reboots, 1u);
}

TEST_P(UpgradeTest, ShowsTheWizardsStepsInOrder) {
  StartBox(BoxOptions(GetParam().protocol));
  const ProgramResult result =
      run_program(Connecting("upgrade", {"--yes", WriteFile("firmware.bin", file_bytes(file_chunks()))}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The two chunks taken from the file are announced with Download, the three kept ones with Move.
  // The texts are matched exactly, double space and capitals included, so rewording a step in the
  // program means changing it here.
  const char* const steps[] = {"Please power on your STB.\n", "Open Serial Port..\n", "Sync to serial port..\n",
                               "Get Client protocol version  & chunk\n",
                               "Reconnecting; the box stays in its bootloader: do not power it off.\n",
                               "Send Address..\n", "Move Chunk:bootloader\n", "Download Chunk:maincodeE\n",
                               "Download Chunk:defaultdb\n", "Move Chunk:userdb\n", "Move Chunk:logo\n",
                               "Burn Flash, DO NOT power off!\n", "Rebooting\n"};
  // The steps and the progress go with the log to standard error; the result to standard output.
  std::size_t at = 0;
  for (const char* step : steps) {
    // The search starts after the previous match, so other output may stand between two steps, but
    // a step printed too early is not found and fails.
    const std::size_t found = result.err.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << step << "\n" << result.err;
    at = found + 1;
  }
  EXPECT_TRUE(contains(result.out, "Upgrade Success!\n")) << result.out;
  EXPECT_FALSE(contains(result.out, "Rebooting")) << result.out;
  // Not a terminal: the progress comes as plain lines, up to the end of the burn.
  EXPECT_TRUE(contains(result.err, "progress 100%\nRebooting")) << result.err;
  EXPECT_FALSE(contains(result.out, "progress")) << result.out;
  // A carriage return would mean that a progress line is redrawn in place, which suits a terminal
  // but not captured output.
  EXPECT_FALSE(contains(result.err + result.out, "\r"));
}

// The label becomes the end of the test's name, as in
// Cli/UpgradeTest.LeavesExactlyTheExpectedFlash/Raw20. GoogleTest needs these to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cli, UpgradeTest, ::testing::ValuesIn(kGenerations),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CliTest, UpgradeWithoutYesAndWithoutATerminalIsAUsageError) {
  StartBox(BoxOptions(0x31));
  const ProgramResult result =
      run_program(Connecting("upgrade", {WriteFile("firmware.bin", file_bytes(file_chunks()))}));
  // 2 marks a wrong command line; the tests below expect 1 when a valid command fails.
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(contains(result.err, "--yes")) << result.err;
  // Refused before anything was said to the box.
  EXPECT_EQ(box().Stats().handshakes, 0u);
  EXPECT_EQ(box().Flash(), box_flash());
}

// There is no StartBox call here: the message expected below names the path "no-such-port" as the
// port that was tried.
TEST_F(CliTest, UpgradeAgainstAMissingPortCannotConnect) {
  const ProgramResult result =
      run_program(Connecting("upgrade", {"--yes", WriteFile("firmware.bin", file_bytes(file_chunks()))}));
  EXPECT_EQ(result.exit_code, 1);
  const std::string why = "Cannot open the port " + Path("no-such-port") + ": No such file or directory.";
  EXPECT_TRUE(contains(result.err, "Can not connect serial port! " + why)) << result.err;
  // Said once, on standard error, not again among the steps.
  EXPECT_TRUE(contains(result.err, "Open Serial Port..\n")) << result.err;
  // This joined text would appear if the reason were also logged on a line of its own just before
  // the final message.
  EXPECT_FALSE(contains(result.out + result.err, why + "\n" + "Can not connect")) << result.err;
  EXPECT_EQ(count_of(result.err, "Can not connect serial port!"), 1) << result.err;
}

TEST_F(CliTest, UpgradeWithARefusedFileSendsNothing) {
  StartBox(BoxOptions(0x31));
  std::vector<emu::ChunkSpec> chunks = file_chunks();
  // One changed letter is enough for the refusal: the accepted file's chunk is called maincodeE.
  // The box has no fault set, so the failure comes from the file.
  chunks[kMain].name = "maincodeF";
  const ProgramResult result = run_program(Connecting("upgrade", {"--yes", WriteFile("firmware.bin", file_bytes(chunks))}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, "Wrong firmware")) << result.err;
  // Zero transfers shows that the file is refused before any chunk goes out, not just before the
  // burn.
  EXPECT_EQ(box().Stats().transfers, 0u);
  EXPECT_EQ(box().Stats().burns, 0u);
}

struct FailureCase {
  const char* label;
  std::uint32_t protocol;
  // Applied to the options before StartBox; a change made afterwards would come too late for the
  // box being started.
  void (*fault)(emu::BoxOptions&);
  const char* result_text;
  bool burnt;  // whether the burn was reached
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const FailureCase& table_case, std::ostream* out) { *out << table_case.label; }

// Sets both the command to be refused and the code to answer with. The row that uses it expects
// the program to turn that code into "STB not enough buffer!".
void transfer_refused(emu::BoxOptions& options) {
  options.faults.status1_command = "transfer";
  options.faults.status1_code = 0x10005;
}
void burn_fails(emu::BoxOptions& options) { options.faults.burn_fails = true; }

// A refused transfer must stop before the burn, while a failed burn has passed that point. The
// burn failure is run on a packet and a raw protocol, and both must give the same text.
const FailureCase kFailures[] = {
    {"TransferRefused", 0x31, transfer_refused, "STB not enough buffer!", false},
    {"PacketBurnFails", 0x31, burn_fails, "Burn error!", true},
    {"RawBurnFails", 0x21, burn_fails, "Burn error!", true},
};

class UpgradeFailureTest : public CliTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpgradeFailureTest, ExitsOneWithTheResultText) {
  emu::BoxOptions options = BoxOptions(GetParam().protocol);
  GetParam().fault(options);
  StartBox(options);
  const ProgramResult result =
      run_program(Connecting("upgrade", {"--yes", WriteFile("firmware.bin", file_bytes(file_chunks()))}));
  EXPECT_EQ(result.exit_code, 1) << result.out;
  EXPECT_TRUE(contains(result.err, std::string("Upgrade Error: ") + GetParam().result_text)) << result.err;
  EXPECT_FALSE(contains(result.out, "Upgrade Success!"));
  // Comparing the two booleans checks both directions: the burn step must be present when burnt is
  // true and absent when it is false.
  EXPECT_EQ(contains(result.err, "Burn Flash, DO NOT power off!"), GetParam().burnt) << result.err;
  // A failed burn still reboots the box.
  EXPECT_EQ(contains(result.err, "Rebooting"), GetParam().burnt);
}

INSTANTIATE_TEST_SUITE_P(Cli, UpgradeFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.label); });

// Differs from a reported burn failure, which ends in a reboot. Here silence leaves the outcome
// open, and a reboot could hit a box that is still writing.
TEST_F(CliTest, ABoxFrozenInTheBurnLeavesTheResultUnknownAndIsNotRebooted) {
  emu::BoxOptions options = BoxOptions(0x21);
  options.faults.freeze_on_command = "burn";  // burns, but never answers again
  StartBox(options);
  const ProgramResult result =
      run_program(Connecting("upgrade", {"--yes", WriteFile("firmware.bin", file_bytes(file_chunks()))}));
  EXPECT_EQ(result.exit_code, 1) << result.out;
  EXPECT_TRUE(contains(result.err,
                       "Upgrade Error: The box stopped answering during the burn: the result is unknown! Do not power "
                       "off; wait, then run info to see what the box reports."))
      << result.err;
  EXPECT_TRUE(contains(result.err, "Burn Flash, DO NOT power off!\nBurn result unknown, not rebooting: DO NOT power off!"))
      << result.err;
  EXPECT_FALSE(contains(result.err, "Rebooting")) << result.err;
  // The box did burn once although it went silent, so calling the upgrade simply failed would be
  // wrong.
  EXPECT_EQ(box().Stats().burns, 1u);
  EXPECT_EQ(box().Stats().reboots, 0u);
}

// ---- Ctrl-C ----

TEST_F(CliTest, InterruptDuringATransferCancels) {
  const Bytes old_flash = box_flash();
  emu::BoxOptions options = BoxOptions(0x21, old_flash);  // raw: uncompressed, so the transfer takes a while
  // Slows the line down: at ten bits a byte, 115200 baud carries about 11,520 bytes a second,
  // which leaves time for the signal to arrive in mid-transfer.
  options.line_baud = 115200;
  StartBox(options);
  RunningProgram program(Connecting("upgrade", {"--yes", WriteFile("firmware.bin", file_bytes(file_chunks()))}));
  // Ties the signal to the transfer phase. Sent without waiting, it could arrive while the program
  // is still connecting, which is a different case.
  ASSERT_TRUE(program.WaitForError("Download Chunk:maincodeE\n")) << program.err();
  program.Signal(SIGINT);
  const ProgramResult result = program.Finish();
  // 130 is the shell convention for a program ended by SIGINT: 128 plus signal number 2.
  EXPECT_EQ(result.exit_code, 130) << result.out << result.err;
  EXPECT_TRUE(contains(result.err, "User canceled the operate")) << result.err;
  EXPECT_TRUE(contains(result.err, "Upgrade cancelled.")) << result.err;
  EXPECT_EQ(box().Stats().burns, 0u);
  // What was already transferred must not reach the flash: before the burn, a cancel leaves the
  // old image whole.
  EXPECT_EQ(box().Flash(), old_flash);
}

TEST_F(CliTest, InterruptWhileBurningIsRefusedAndTheUpgradeEnds) {
  const Bytes old_flash = box_flash();
  emu::BoxOptions options = BoxOptions(0x31, old_flash);
  // Small, widely spaced reports stretch the burn so that it is still running when the signal
  // arrives.
  options.burn_report_kib = 64;
  options.burn_report_interval_ms = 500;  // a burn of a few seconds
  StartBox(options);
  const Bytes file = file_bytes(file_chunks());
  RunningProgram program(Connecting("upgrade", {"--yes", WriteFile("firmware.bin", file)}));
  // The burn's first report comes after the worker has entered its burning state.
  ASSERT_TRUE(program.WaitForError("Burn Flash, DO NOT power off!\nprogress ")) << program.err();
  program.Signal(SIGINT);
  const ProgramResult result = program.Finish();
  // The refused interrupt leaves no mark on the exit code: the finished upgrade gives 0, not 130.
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.err, "Burning flash: cannot cancel now, do not power off.")) << result.err;
  EXPECT_TRUE(contains(result.out, "Upgrade Success!")) << result.out;
  EXPECT_EQ(box().Flash(), expected_flash(old_flash, file, {kMain, kDefaultDb}));
}

// A refused interrupt leaves the run to the burn: its failure is the result.
TEST_F(CliTest, InterruptWhileABurnFailsReportsTheBurnsFailure) {
  emu::BoxOptions options = BoxOptions(0x31);
  options.faults.burn_fails = true;
  options.burn_report_interval_ms = 2500;  // the failure comes with the first report
  StartBox(options);
  RunningProgram program(Connecting("upgrade", {"--yes", WriteFile("firmware.bin", file_bytes(file_chunks()))}));
  // Only the burn step can be awaited here, since the first report already brings the failure. The
  // 2500 ms before that report are the window for the signal.
  ASSERT_TRUE(program.WaitForError("Burn Flash, DO NOT power off!\n")) << program.err();
  program.Signal(SIGINT);
  const ProgramResult result = program.Finish();
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_TRUE(contains(result.err, "Burning flash: cannot cancel now, do not power off.")) << result.err;
  EXPECT_TRUE(contains(result.err, "Upgrade Error: Burn error!")) << result.err;
  // The run must end as a failed burn with exit code 1; reporting a cancel would hide that the
  // flash may be damaged.
  EXPECT_FALSE(contains(result.err, "Upgrade cancelled.")) << result.err;
  // The reboot that follows a reported burn failure still happens, interrupt or not.
  EXPECT_EQ(box().Stats().reboots, 1u);
}

TEST_F(CliTest, InterruptWhileWaitingForTheBoxCancelsTheConnect) {
  emu::BoxOptions options = BoxOptions(0x31);
  options.faults.silent = true;  // a box that is never powered on
  StartBox(options);
  RunningProgram program(Connecting("info", {}));
  // By this step the program is waiting for an answer the silent box does not give, so the signal
  // lands in the wait itself.
  ASSERT_TRUE(program.WaitForError("Sync to serial port..\n")) << program.err();
  program.Signal(SIGINT);
  const ProgramResult result = program.Finish();
  EXPECT_EQ(result.exit_code, 130) << result.out << result.err;
  EXPECT_TRUE(contains(result.err, "User canceled the operate")) << result.err;
}

}  // namespace
}  // namespace cli_test
