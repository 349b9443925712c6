// The command line's result for each way an upgrade can end, taken from the
// session's typed result: the exit code, the line on standard error, and the
// code and step of the run. The box runs in-process in virtual time.
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/session_driver.h"
#include "emulator/virtual_box.h"
#include "link/clock.h"
#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

// The box's end of the line, which asks the session to cancel once the
// worker is sending a chunk (it writes on the worker's own thread, where the
// session's step may be read).
class CancellingStream : public ByteStream {
 public:
  CancellingStream(ByteStream& inner, Session& session) : inner_(inner), session_(session) {}
  int BytesWaiting() override { return inner_.BytesWaiting(); }
  int Read(std::uint8_t* buffer, int max) override { return inner_.Read(buffer, max); }
  int Write(const std::uint8_t* bytes, int count) override {
    if (!cancelled_ && session_.step == SessionStep::kSendChunk) cancelled_ = session_.RequestCancel();
    return inner_.Write(bytes, count);
  }
  bool PurgeRx() override { return inner_.PurgeRx(); }
  bool PurgeTx() override { return inner_.PurgeTx(); }
  void WaitForMore(int missing, std::uint32_t timeout_ms, Clock& clock) override {
    inner_.WaitForMore(missing, timeout_ms, clock);
  }

 private:
  ByteStream& inner_;
  Session& session_;
  bool cancelled_ = false;
};

enum class Line { kBox, kCancellingBox, kMissingPort, kBusyPort };

struct RunCase {
  const char* label;
  Line line;
  void (*fault)(emu::BoxOptions&);
  const char* main_name;  // of the firmware file
  int exit_code;
  const char* error_line;  // expected in standard error; empty: nothing is
  // The last run's result; its step is the one that failed, or the last one.
  RunOutcome outcome;
  ErrorCode code;
  SessionStep step;
  bool burn_started;
  const char* hint_part = "";  // in standard error and the result's hint; empty: no hint
};

// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const RunCase& c, std::ostream* out) { *out << c.label; }

void no_fault(emu::BoxOptions&) {}
void silent(emu::BoxOptions& options) { options.faults.silent = true; }
void refuses_the_transfer(emu::BoxOptions& options) {
  options.faults.status1_command = "transfer";
  options.faults.status1_code = kStbNotEnoughBuffer;
}
void falls_silent_in_the_transfer(emu::BoxOptions& options) {
  options.faults.fall_silent_in = emu::kFaultInTransfer;
  options.faults.fall_silent_after_bytes = 0x100;
}
void freezes_in_the_burn(emu::BoxOptions& options) { options.faults.freeze_on_command = "burn"; }

const RunCase kRunCases[] = {
    {"PortCannotOpen", Line::kMissingPort, no_fault, "maincodeE", kExitFailure,
     "Connect Error: Can not connect serial port! Cannot open the port ", RunOutcome::Failed, kErrCannotConnectPort, SessionStep::kOpenPort,
     false, "does not exist. Run 'stbupgrade ports' to see the serial ports present."},
    {"PortBusy", Line::kBusyPort, no_fault, "maincodeE", kExitFailure,
     "Connect Error: Can not connect serial port! Port busy: ", RunOutcome::Failed, kErrCannotConnectPort, SessionStep::kOpenPort, false,
     "Port busy: another program holds /dev/"},
    {"NoBoxAnswers", Line::kBox, silent, "maincodeE", kExitFailure,
     "Connect Error: Target not connect or target is error status!", RunOutcome::Failed, kErrNoTarget, SessionStep::kHandshake, false,
     "115200 baud, parity even (source: defaults)"},
    // The refusal is the file check's: the last run is the connect that succeeded.
    {"FileRefused", Line::kBox, no_fault, "maincodeF", kExitFailure, "Upgrade Error: file refused: ", RunOutcome::Refused, kOk,
     SessionStep::kReadLayout, false},
    {"TransferErrorFromTheBox", Line::kBox, refuses_the_transfer, "maincodeE", kExitFailure,
     "Upgrade Error: STB not enough buffer!", RunOutcome::Failed, kStbNotEnoughBuffer, SessionStep::kSendChunk, false},
    {"BoxSilentInTheTransfer", Line::kBox, falls_silent_in_the_transfer, "maincodeE", kExitFailure,
     "Upgrade Error: The box stopped answering!", RunOutcome::Failed, kErrBoxSilent, SessionStep::kSendChunk, false},
    {"BurnResultUnknown", Line::kBox, freezes_in_the_burn, "maincodeE", kExitFailure,
     "Upgrade Error: The box stopped answering during the burn: the result is unknown!", RunOutcome::Failed,
     kErrBurnResultUnknown,
     SessionStep::kBurn, true},
    {"Cancelled", Line::kCancellingBox, no_fault, "maincodeE", kExitCancelled, "Upgrade cancelled.", RunOutcome::Cancelled, kErrCancelled,
     SessionStep::kSendChunk, false},
    {"Success", Line::kBox, no_fault, "maincodeE", kExitOk, "", RunOutcome::Succeeded, kOk, SessionStep::kReboot, true},
};

class RunResultTest : public CliTest, public ::testing::WithParamInterface<RunCase> {
 protected:
  void TearDown() override {
    if (busy_holder_ >= 0) close(busy_holder_);
    if (pty_slave_ >= 0) close(pty_slave_);
    if (pty_master_ >= 0) close(pty_master_);
    CliTest::TearDown();
  }

  // A terminal that another program holds locked.
  std::string BusyPort() {
    char name[256] = {};
    if (openpty(&pty_master_, &pty_slave_, name, nullptr, nullptr) != 0) return {};
    busy_holder_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (busy_holder_ < 0 || flock(busy_holder_, LOCK_EX | LOCK_NB) != 0) return {};
    return name;
  }

  int busy_holder_ = -1;
  int pty_master_ = -1;
  int pty_slave_ = -1;
};

TEST_P(RunResultTest, ExitCodeAndErrorComeFromTheTypedResult) {
  const RunCase& c = GetParam();
  emu::BoxOptions options = BoxOptions(0x31);
  c.fault(options);
  emu::VirtualBox box(options);
  VirtualClock clock;
  emu::BoxStream box_stream(box, clock);

  std::vector<emu::ChunkSpec> chunks = file_chunks();
  chunks[kMain].name = c.main_name;
  UpgradeOptions upgrade;
  upgrade.file = WriteFile("firmware.bin", file_bytes(chunks));
  upgrade.yes = true;
  upgrade.line.settings_file = Settings();
  upgrade.line.port = Path("no-such-port");
  if (c.line == Line::kBusyPort) {
    upgrade.line.port = BusyPort();
    ASSERT_FALSE(upgrade.line.port.empty()) << "no pseudo-terminal to hold";
  }

  Console console(nullptr, false);
  SessionDriver driver(console);
  ASSERT_TRUE(driver.Open(upgrade.line));
  Session& session = driver.session();
  CancellingStream cancelling(box_stream, session);
  session.link.SetClock(&clock);
  if (c.line == Line::kBox) session.link.Attach(&box_stream);
  if (c.line == Line::kCancellingBox) session.link.Attach(&cancelling);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int exit_code = run_upgrade_with(driver, upgrade);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(driver.Close());

  EXPECT_EQ(exit_code, c.exit_code) << out << err;
  if (*c.error_line != '\0') {
    EXPECT_TRUE(contains(err, c.error_line)) << err;
    // The result text, behind "... Error: ", is said once.
    const std::string line = c.error_line;
    const std::size_t behind = line.find(" Error: ");
    const std::string said = behind == std::string::npos ? line : line.substr(behind + 8);
    EXPECT_EQ(count_of(err, said), 1) << err;
  } else {
    EXPECT_EQ(err, "");
    EXPECT_TRUE(contains(out, "Upgrade Success!")) << out;
  }
  ASSERT_TRUE(driver.last_result().has_value());
  const RunResult& last = *driver.last_result();
  EXPECT_EQ(last.outcome, c.outcome);
  EXPECT_EQ(last.code, std::optional<ErrorCode>(c.code));
  EXPECT_EQ(last.step, c.step) << session_step_name(last.step);
  EXPECT_EQ(last.burn_started, c.burn_started);
  if (*c.hint_part != '\0') {
    EXPECT_TRUE(contains(last.hint, c.hint_part)) << last.hint;
    EXPECT_TRUE(contains(err, c.hint_part)) << err;
  } else {
    EXPECT_EQ(last.hint, "");
  }
  // Only a run that reached the burn may have changed the box's flash.
  EXPECT_EQ(box.stats().burns, c.burn_started ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cli, RunResultTest, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace cli_test
