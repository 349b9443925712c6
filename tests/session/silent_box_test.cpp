// Whole runs against an in-process box that stalls, in virtual time: a box
// that freezes in a transfer, a dump or the burn, a slow burn, a line cut
// in a dump, and dumps whose box repeats a block or leaves out its CRC.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/virtual_box.h"
#include "link/byte_stream.h"
#include "protocol/protocol.h"
#include "session/session.h"
#include "session/worker.h"
#include "tests/session/firmware_layout.h"
#include "tests/session/session_fixture.h"
#include "tests/support/in_process_box.h"

namespace {

const char kSilentText[] = "The box stopped answering!\r\n";
const char kUnknownText[] =
    "The box stopped answering during the burn: the result is unknown! Do not power off; wait, then run info to "
    "see what the box reports.\r\n";
const char kBurnStatus[] = "Burn Flash, DO NOT power off!";
const char kUnknownStatus[] = "Burn result unknown, not rebooting: DO NOT power off!";

bool has_command(const emu::BoxStats& stats, const std::string& verb) {
  return std::any_of(stats.command_log.begin(), stats.command_log.end(),
                     [&](const std::string& c) { return c.rfind(verb, 0) == 0; });
}

std::vector<std::string> last_of(const std::vector<std::string>& lines, std::size_t count) {
  return std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())),
                                  lines.end());
}

std::size_t entries_in(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator{}));
}

// What the box's flash holds after the run.
enum class FlashAfter {
  kAsBefore,
  kUpgraded,
  kEither,  // the burn's outcome is unknown, to the box's user as to the test
};

struct StallCase {
  const char* label;
  std::uint32_t version;
  std::function<void(emu::BoxOptions&)> stall;
  ErrorCode code;                         // the run's result
  const char* logged;                     // a text the run shows
  std::vector<std::string> status_tail;   // the run's last status lines
  std::uint32_t burns;
  std::uint32_t reboots;
  bool falls_silent;
  FlashAfter flash;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const StallCase& c, std::ostream* os) { *os << c.label; }

class StallingBoxRunTest : public SessionTest, public ::testing::WithParamInterface<StallCase> {};

// Connects, chooses a newer firmware for every chunk the file check takes,
// and runs the upgrade; the box stalls as the case says.
TEST_P(StallingBoxRunTest, TheRunEndsAsTheBoxAllows) {
  const StallCase& c = GetParam();
  emu::BoxOptions options = layout::box(c.version);
  c.stall(options);
  InProcessBox line(session.link, options);
  WorkerGuard guard{session};
  ASSERT_NO_FATAL_FAILURE(connect(session, recorder));
  ASSERT_NO_FATAL_FAILURE(choose_firmware(session, folder.File("firmware.bin"), layout::chunks(2)));

  const ResultEvent done = run_work(session, recorder);

  EXPECT_EQ(done.code, c.code) << done.text;
  EXPECT_FALSE(done.cancelled);
  EXPECT_EQ(done.burn_started, c.burns > 0);
  EXPECT_TRUE(recorder.HasText(c.logged));
  EXPECT_EQ(recorder.HasText(kBurnStatus), c.burns > 0);
  EXPECT_EQ(recorder.HasText("Rebooting"), c.reboots > 0);
  EXPECT_EQ(last_of(recorder.StatusLines(), c.status_tail.size()), c.status_tail);
  const emu::BoxStats& stats = line.box.stats();
  EXPECT_EQ(has_command(stats, "burn"), c.burns > 0);
  EXPECT_EQ(stats.burns, c.burns);
  EXPECT_EQ(stats.reboots, c.reboots) << "never a reboot while the box may still be burning";
  EXPECT_EQ(stats.reboots_during_burn, 0u);
  EXPECT_EQ(stats.fell_silent, c.falls_silent);
  const std::vector<std::uint8_t> box_chain = emu::build_chain(layout::chunks(1));
  switch (c.flash) {
    case FlashAfter::kAsBefore:
      EXPECT_EQ(line.box.flash(), layout::padded_flash(box_chain));
      break;
    case FlashAfter::kUpgraded:
      EXPECT_EQ(line.box.flash(), layout::upgraded_flash(box_chain, emu::build_chain(layout::chunks(2))));
      break;
    case FlashAfter::kEither:
      break;
  }
}

void freeze_in_transfer(emu::BoxOptions& options) {
  options.faults.fall_silent_in = emu::kFaultInTransfer;
  options.faults.fall_silent_after_bytes = 60;  // a few acknowledgements
}
void freeze_in_burn(emu::BoxOptions& options) { options.faults.fall_silent_in = emu::kFaultInBurn; }
// Quiet for longer than the packet generation's five report waits, so the
// burn is re-sent while the box is still working; the raw generation has
// no re-send and waits 30 s for each report byte.
void slow_packet_burn(emu::BoxOptions& options) { options.burn_quiet_ms = 70000; }
void slow_raw_burn(emu::BoxOptions& options) { options.burn_quiet_ms = 25000; }

// Nothing is burnt once the box has stopped answering in a transfer.
const std::vector<std::string> kSilentInTransfer = {"Move Chunk:bootloader", "Download Chunk:maincodeE"};
// A box silent in its burn may still be writing: it is not rebooted.
const std::vector<std::string> kSilentInBurn = {kBurnStatus, kUnknownStatus};
// The reboot waits for the end of a slow burn.
const std::vector<std::string> kSlowBurn = {kBurnStatus, "Rebooting"};

INSTANTIATE_TEST_SUITE_P(
    Stalls, StallingBoxRunTest,
    ::testing::Values(StallCase{"RawSilentInTransfer", 0x21, freeze_in_transfer, kErrBoxSilent, kSilentText,
                                kSilentInTransfer, 0, 0, true, FlashAfter::kAsBefore},
                      StallCase{"PacketSilentInTransfer", 0x31, freeze_in_transfer, kErrBoxSilent, kSilentText,
                                kSilentInTransfer, 0, 0, true, FlashAfter::kAsBefore},
                      StallCase{"RawSilentInBurn", 0x21, freeze_in_burn, kErrBurnResultUnknown, kUnknownText,
                                kSilentInBurn, 1, 0, true, FlashAfter::kEither},
                      StallCase{"PacketSilentInBurn", 0x31, freeze_in_burn, kErrBurnResultUnknown, kUnknownText,
                                kSilentInBurn, 1, 0, true, FlashAfter::kEither},
                      StallCase{"RawSlowBurn", 0x21, slow_raw_burn, kOk, "Rebooting", kSlowBurn, 1, 1, false,
                                FlashAfter::kUpgraded},
                      StallCase{"PacketSlowBurn", 0x31, slow_packet_burn, kOk, "Rebooting", kSlowBurn, 1, 1, false,
                                FlashAfter::kUpgraded}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Dumps

// The box stops answering once part of the flash has gone over the line.
class CutLine : public ByteStream {
 public:
  CutLine(ByteStream& inner, int budget) : inner_(inner), budget_(budget) {}
  int BytesWaiting() override { return std::min(inner_.BytesWaiting(), budget_); }
  int Read(std::uint8_t* buffer, int max) override {
    const int n = inner_.Read(buffer, std::min(max, budget_));
    budget_ -= n;
    return n;
  }
  int Write(const std::uint8_t* bytes, int count) override { return inner_.Write(bytes, count); }
  bool PurgeRx() override { return inner_.PurgeRx(); }
  bool PurgeTx() override { return inner_.PurgeTx(); }

 private:
  ByteStream& inner_;
  int budget_;
};

struct DumpCase {
  const char* label;
  std::uint32_t version;
  std::function<void(emu::BoxOptions&)> stall;
  int cut_after_bytes;  // 0: the line stays whole
  ErrorCode code;
  const char* result_text;  // logged on failure
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.label; }

class StallingDumpTest : public SessionTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(StallingDumpTest, OnlyAWholeCheckedDumpReachesTheFile) {
  const DumpCase& c = GetParam();
  emu::BoxOptions options = layout::box(c.version);
  c.stall(options);
  InProcessBox line(session.link, options);
  CutLine cut(line.stream, c.cut_after_bytes);
  if (c.cut_after_bytes > 0) session.link.Attach(&cut);
  WorkerGuard guard{session};
  const std::string target = folder.File("dump.bin");
  write_file(target, {1, 2, 3});
  session.mode = kModeDump;
  session.protocol_version = c.version;  // as a connect left it
  stb_set_protocol(session.link, c.version);
  session.selections[1].path = target;

  const ResultEvent done = run_work(session, recorder);

  EXPECT_EQ(done.code, c.code) << done.text;
  EXPECT_FALSE(done.cancelled);
  EXPECT_TRUE(recorder.HasText("Dump All Chunk"));
  if (c.code == kOk) {
    EXPECT_EQ(read_file(target), line.box.flash());
  } else {
    EXPECT_TRUE(recorder.HasText(c.result_text));
    EXPECT_EQ(read_file(target), (std::vector<std::uint8_t>{1, 2, 3}));
  }
  EXPECT_EQ(entries_in(folder.path()), 1u) << "no file left behind";
}

void as_built(emu::BoxOptions&) {}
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
    ::testing::Values(DumpCase{"RawFreezes", 0x21, freeze_in_dump, 0, kErrBoxSilent, kSilentText},
                      DumpCase{"PacketFreezes", 0x31, freeze_in_dump, 0, kErrBoxSilent, kSilentText},
                      DumpCase{"RawLineCut", 0x21, as_built, 0x10000, kErrBoxSilent, kSilentText},
                      DumpCase{"PacketLineCut", 0x31, as_built, 0x10000, kErrBoxSilent, kSilentText},
                      DumpCase{"RawBlockSentTwice", 0x21, repeat_block, 0, kOk, ""},
                      DumpCase{"RawOldBlockSentTwice", 0x20, repeat_block, 0, kOk, ""},
                      DumpCase{"StreamWithoutCrc", 0x10, stream_without_crc, 0, kErrBoxSilent, kSilentText}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
