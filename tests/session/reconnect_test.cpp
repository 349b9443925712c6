// The first words of a run: a connect asks for the box to be powered on; the
// job that follows it on the same session finds the box in its bootloader and
// must not send anyone to the power switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "session/file_check.h"
#include "session/session.h"
#include "tests/session/firmware_layout.h"
#include "tests/support/in_process_box.h"
#include "tests/session/session_fixture.h"

namespace {

constexpr char kPowerOn[] = "Please power on your STB.";
constexpr char kReconnect[] = "Reconnecting; the box stays in its bootloader: do not power it off.";

struct JobCase {
  const char* label;
  int mode;
};

[[maybe_unused]] void PrintTo(const JobCase& c, std::ostream* os) { *os << c.label; }

const JobCase kJobs[] = {{"Upgrade", kModeUpgrade}, {"Dump", kModeDump}, {"Verify", kModeVerify}};

class ReconnectTest : public SessionTest, public ::testing::WithParamInterface<JobCase> {
 protected:
  // The status lines of one run, from its typed events.
  std::vector<std::string> Run(bool connect) {
    recorder.Clear();
    EXPECT_EQ(connect ? session.StartConnect() : session.StartWork(), 1);
    EXPECT_TRUE(recorder.WaitForResult(connect ? RunKind::kConnect : RunKind::kWork));
    EXPECT_TRUE(session.WaitForWorker(kCloseWaitMs));
    std::vector<std::string> lines;
    for (const SessionEvent& event : recorder.Events()) {
      if (const auto* status = std::get_if<StatusEvent>(&event)) lines.push_back(status->text);
    }
    return lines;
  }

  // What the job works on: the box's own chunks as a firmware file (so that a
  // verify finds them matching), or the dump's file.
  void ChooseFor(int mode) {
    session.mode = mode;
    session.ResetSelections();
    if (mode == kModeDump) {
      session.selections[1].path = folder.File("flash.bin");
      return;
    }
    const std::string path = folder.File("firmware.bin");
    write_file(path, emu::build_chain(layout::chunks(1)));
    ASSERT_TRUE(check_firmware_file(session, path));
  }
};

int count_of(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

TEST_P(ReconnectTest, TheJobAfterAConnectSaysTheBoxStaysInItsBootloader) {
  InProcessBox line(session.link, layout::box(0x31));
  WorkerGuard guard{session};

  const std::vector<std::string> connect = Run(true);
  ASSERT_FALSE(connect.empty());
  EXPECT_EQ(connect.front(), kPowerOn);
  EXPECT_EQ(count_of(connect, kReconnect), 0);

  ChooseFor(GetParam().mode);
  const std::vector<std::string> job = Run(false);
  ASSERT_TRUE(recorder.Result());
  EXPECT_TRUE(recorder.Result()->ok()) << recorder.Result()->text;
  ASSERT_FALSE(job.empty());
  EXPECT_EQ(job.front(), kReconnect);
  EXPECT_EQ(count_of(job, kPowerOn), 0);
  // The rest of the opening is as before.
  ASSERT_GE(job.size(), 3u);
  EXPECT_EQ(job[1], "Open Serial Port..");
  EXPECT_EQ(job[2], "Sync to serial port..");
}

INSTANTIATE_TEST_SUITE_P(Session, ReconnectTest, ::testing::ValuesIn(kJobs),
                         [](const auto& info) { return std::string(info.param.label); });

using FirstConnectTest = SessionTest;

TEST_F(FirstConnectTest, AJobWithoutAConnectBeforeItAsksForPower) {
  InProcessBox line(session.link, layout::box(0x31));
  WorkerGuard guard{session};
  session.mode = kModeDump;
  session.ResetSelections();
  session.selections[1].path = folder.File("flash.bin");

  ASSERT_EQ(session.StartWork(), 1);
  ASSERT_TRUE(recorder.WaitForResult(RunKind::kWork));
  ASSERT_FALSE(recorder.StatusLines().empty());
  EXPECT_EQ(recorder.StatusLines().front(), kPowerOn);
}

TEST_F(FirstConnectTest, EveryConnectAsksForPowerEvenAfterAJob) {
  // After an upgrade the box has rebooted out of its bootloader: the next
  // connect must catch it at power-on again.
  InProcessBox line(session.link, layout::box(0x31));
  WorkerGuard guard{session};
  for (int round = 0; round < 2; ++round) {
    recorder.Clear();
    ASSERT_EQ(session.StartConnect(), 1);
    ASSERT_TRUE(recorder.WaitForResult(RunKind::kConnect));
    ASSERT_TRUE(session.WaitForWorker(kCloseWaitMs));
    ASSERT_FALSE(recorder.StatusLines().empty());
    EXPECT_EQ(recorder.StatusLines().front(), kPowerOn) << "round " << round;

    const std::string path = folder.File("firmware.bin");
    write_file(path, emu::build_chain(layout::chunks(2)));
    session.mode = kModeUpgrade;
    session.ResetSelections();
    ASSERT_TRUE(check_firmware_file(session, path));
    recorder.Clear();
    ASSERT_EQ(session.StartWork(), 1);
    ASSERT_TRUE(recorder.WaitForResult(RunKind::kWork));
    ASSERT_TRUE(session.WaitForWorker(kCloseWaitMs));
    ASSERT_TRUE(recorder.Result() && recorder.Result()->ok());
  }
}

TEST_F(FirstConnectTest, AJobAfterAConnectThatFoundNoBoxAsksForPower) {
  emu::BoxOptions silent = layout::box(0x31);
  silent.faults.silent = true;
  InProcessBox line(session.link, silent);
  WorkerGuard guard{session};
  ASSERT_EQ(session.StartConnect(), 1);
  const auto connected = recorder.WaitForResult(RunKind::kConnect);
  ASSERT_TRUE(connected);
  ASSERT_FALSE(connected->ok());
  ASSERT_TRUE(session.WaitForWorker(kCloseWaitMs));

  recorder.Clear();
  session.mode = kModeDump;
  session.ResetSelections();
  session.selections[1].path = folder.File("flash.bin");
  ASSERT_EQ(session.StartWork(), 1);
  ASSERT_TRUE(recorder.WaitForResult(RunKind::kWork));
  ASSERT_FALSE(recorder.StatusLines().empty());
  EXPECT_EQ(recorder.StatusLines().front(), kPowerOn);
}

}  // namespace
