// Whole runs against an in-process box that stalls, in virtual time: a box
// that freezes in a transfer, a dump or the burn, a slow burn, and dumps
// whose box repeats a block or leaves out its CRC.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/virtual_box.h"
#include "link/clock.h"
#include "link/serial.h"
#include "protocol/protocol.h"
#include "session/session.h"
#include "session/file_check.h"
#include "session/worker.h"
#include "tests/session/firmware_layout.h"
#include "tests/session/in_process_box.h"
#include "tests/session/session_fixture.h"

namespace {

const char kSilentText[] = "The box stopped answering!\r\n";
const char kUnknownText[] =
    "The box stopped answering during the burn: the result is unknown! Do not power off; wait, then run info to "
    "see what the box reports.\r\n";
const char kUnknownStatus[] = "Burn result unknown, not rebooting: DO NOT power off!";

bool has_command(const emu::BoxStats& stats, const std::string& verb) {
  return std::any_of(stats.command_log.begin(), stats.command_log.end(),
                     [&](const std::string& c) { return c.rfind(verb, 0) == 0; });
}

struct StallCase {
  const char* label;
  std::uint32_t version;
  std::function<void(emu::BoxOptions&)> stall;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const StallCase& c, std::ostream* os) { *os << c.label; }

class StallingBoxRunTest : public SessionTest, public ::testing::WithParamInterface<StallCase> {
 protected:
  // Connects, chooses a newer firmware for every chunk the file check takes,
  // and runs the upgrade; the box stalls as the case says.
  WorkerMessage Upgrade() {
    EXPECT_EQ(session.StartConnect(), 1);
    const auto connected = recorder.WaitFor(WM_CONNECT_DONE);
    EXPECT_TRUE(connected && connected->wparam == 1);
    EXPECT_TRUE(session.WaitForWorker(kCloseWaitMs));
    const std::string path = folder.File("firmware.bin");
    write_file(path, emu::build_chain(layout::chunks(2)));
    session.ResetSelections();
    EXPECT_TRUE(check_firmware_file(session, path));
    recorder.Clear();
    EXPECT_EQ(session.StartWork(), 1);
    const auto done = recorder.WaitFor(WM_TASK_DONE);
    EXPECT_TRUE(done);
    EXPECT_TRUE(session.WaitForWorker(kCloseWaitMs));
    return done.value_or(WorkerMessage{});
  }

  std::vector<std::uint8_t> original_flash() const { return layout::padded_flash(emu::build_chain(layout::chunks(1))); }
};

std::string generation(const ::testing::TestParamInfo<StallCase>& info) { return info.param.label; }

// ---------------------------------------------------------------------------

using SilentTransferTest = StallingBoxRunTest;

TEST_P(SilentTransferTest, NothingIsBurntAfterTheBoxStopsAnswering) {
  emu::BoxOptions options = layout_box(GetParam().version);
  GetParam().stall(options);
  InProcessBox line(session.link, options);
  WorkerGuard guard{session};

  const WorkerMessage done = Upgrade();

  EXPECT_EQ(done.wparam, 1);
  EXPECT_EQ(done.lparam, 0);
  EXPECT_TRUE(recorder.HasText(kSilentText));
  EXPECT_FALSE(recorder.HasText("Burn Flash, DO NOT power off!"));
  EXPECT_TRUE(line.box.stats().fell_silent);
  EXPECT_FALSE(has_command(line.box.stats(), "burn"));
  EXPECT_EQ(line.box.stats().burns, 0u);
  EXPECT_EQ(line.box.flash(), original_flash());
}

void freeze_in_transfer(emu::BoxOptions& options) {
  options.faults.fall_silent_in = emu::kFaultInTransfer;
  options.faults.fall_silent_after_bytes = 60;  // a few acknowledgements
}

INSTANTIATE_TEST_SUITE_P(Generations, SilentTransferTest,
                         ::testing::Values(StallCase{"Raw", 0x21, freeze_in_transfer},
                                           StallCase{"Packet", 0x31, freeze_in_transfer}),
                         generation);

// ---------------------------------------------------------------------------

using SilentBurnTest = StallingBoxRunTest;

TEST_P(SilentBurnTest, TheResultIsUnknownAndTheBoxIsNotRebooted) {
  emu::BoxOptions options = layout_box(GetParam().version);
  GetParam().stall(options);
  InProcessBox line(session.link, options);
  WorkerGuard guard{session};

  const WorkerMessage done = Upgrade();

  EXPECT_EQ(done.wparam, 1);
  EXPECT_TRUE(recorder.HasText(kUnknownText));
  const std::vector<std::string> status = recorder.StatusLines();
  ASSERT_GE(status.size(), 2u);
  EXPECT_EQ(status[status.size() - 2], "Burn Flash, DO NOT power off!");
  EXPECT_EQ(status.back(), kUnknownStatus);
  EXPECT_FALSE(recorder.HasText("Rebooting"));
  EXPECT_EQ(line.box.stats().burns, 1u);
  EXPECT_EQ(line.box.stats().reboots, 0u) << "no reboot while the box may still be burning";
}

void freeze_in_burn(emu::BoxOptions& options) { options.faults.fall_silent_in = emu::kFaultInBurn; }

INSTANTIATE_TEST_SUITE_P(Generations, SilentBurnTest,
                         ::testing::Values(StallCase{"Raw", 0x21, freeze_in_burn},
                                           StallCase{"Packet", 0x31, freeze_in_burn}),
                         generation);

// ---------------------------------------------------------------------------

using SlowBurnTest = StallingBoxRunTest;

TEST_P(SlowBurnTest, TheRebootWaitsForTheEndOfTheBurn) {
  emu::BoxOptions options = layout_box(GetParam().version);
  GetParam().stall(options);
  InProcessBox line(session.link, options);
  WorkerGuard guard{session};

  const WorkerMessage done = Upgrade();

  EXPECT_EQ(done.wparam, 0);
  EXPECT_TRUE(recorder.HasText("Rebooting"));
  EXPECT_EQ(line.box.stats().burns, 1u);
  EXPECT_EQ(line.box.stats().reboots, 1u);
  EXPECT_EQ(line.box.stats().reboots_during_burn, 0u);
}

// Quiet for longer than the packet generation's five report waits, so the
// burn is re-sent while the box is still working; the raw generation has
// no re-send and waits 30 s for each report byte.
void slow_packet_burn(emu::BoxOptions& options) { options.burn_quiet_ms = 70000; }
void slow_raw_burn(emu::BoxOptions& options) { options.burn_quiet_ms = 25000; }

INSTANTIATE_TEST_SUITE_P(Generations, SlowBurnTest,
                         ::testing::Values(StallCase{"Raw", 0x21, slow_raw_burn},
                                           StallCase{"Packet", 0x31, slow_packet_burn}),
                         generation);

// ---------------------------------------------------------------------------
// Dumps

struct DumpCase {
  const char* label;
  std::uint32_t version;
  std::function<void(emu::BoxOptions&)> stall;
  bool succeeds;
  const char* result_text;  // logged on failure
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.label; }

class StallingDumpTest : public SessionTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(StallingDumpTest, OnlyAWholeCheckedDumpReachesTheFile) {
  const DumpCase& c = GetParam();
  emu::BoxOptions options = layout_box(c.version);
  c.stall(options);
  InProcessBox line(session.link, options);
  WorkerGuard guard{session};
  const std::string target = folder.File("dump.bin");
  write_file(target, {1, 2, 3});
  Session* ctx = &session;
  ctx->mode = kModeDump;
  ctx->protocol_version = c.version;  // as a connect left it
  stb_set_protocol(session.link, c.version);
  ctx->selections[1].path = target;

  ASSERT_EQ(session.StartWork(), 1);
  const auto done = recorder.WaitFor(WM_TASK_DONE);

  ASSERT_TRUE(done);
  EXPECT_EQ(done->wparam, c.succeeds ? 0 : 1);
  EXPECT_EQ(done->lparam, 0);
  if (c.succeeds) {
    EXPECT_EQ(read_file(target), line.box.flash());
  } else {
    EXPECT_TRUE(recorder.HasText(c.result_text));
    EXPECT_EQ(read_file(target), (std::vector<std::uint8_t>{1, 2, 3}));
  }
  const auto entries = std::distance(std::filesystem::directory_iterator(folder.path()),
                                     std::filesystem::directory_iterator{});
  EXPECT_EQ(entries, 1) << "no file left behind";
}

void freeze_in_dump(emu::BoxOptions& options) {
  options.faults.fall_silent_in = emu::kFaultInDump;
  options.faults.fall_silent_after_bytes = 0x10000;
}
// The last block holds data of its own, so that a dump missing it shows.
void repeat_block(emu::BoxOptions& options) {
  options.faults.raw_dump_repeat_block = 3;
  std::fill(options.flash.end() - 1024, options.flash.end(), 0x5A);
}
void stream_without_crc(emu::BoxOptions& options) { options.faults.raw_stream_without_crc = true; }

INSTANTIATE_TEST_SUITE_P(
    Dumps, StallingDumpTest,
    ::testing::Values(DumpCase{"RawFreezes", 0x21, freeze_in_dump, false, kSilentText},
                      DumpCase{"PacketFreezes", 0x31, freeze_in_dump, false, kSilentText},
                      DumpCase{"RawBlockSentTwice", 0x21, repeat_block, true, ""},
                      DumpCase{"RawOldBlockSentTwice", 0x20, repeat_block, true, ""},
                      DumpCase{"StreamWithoutCrc", 0x10, stream_without_crc, false, kSilentText}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
