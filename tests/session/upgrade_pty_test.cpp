// Whole runs over a pseudo-terminal against the virtual box, for both
// protocol generations: connect, upgrade, dump, as the front ends drive them.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "emulator/virtual_box.h"
#include "link/packet.h"
#include "protocol/protocol.h"
#include "session/session.h"
#include "session/failure_detail.h"
#include "session/file_check.h"
#include "session/worker.h"
#include "tests/session/firmware_layout.h"
#include "tests/session/session_fixture.h"

namespace {

using Specs = std::vector<emu::ChunkSpec>;

struct Generation {
  const char* label;
  std::uint32_t version;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const Generation& c, std::ostream* os) { *os << c.label; }

const Generation kGenerations[] = {{"Raw", 0x21}, {"Packet", 0x31}};

std::string generation_name(const ::testing::TestParamInfo<Generation>& info) { return info.param.label; }

// Far beyond any run here (a few seconds each), short enough that a hung
// run fails in reasonable time.
constexpr std::chrono::seconds kRunLimit{30};

class PtyRunTest : public SessionTest, public ::testing::WithParamInterface<Generation> {
 protected:
  emu::BoxOptions Options(const Specs& box_chunks) const {
    emu::BoxOptions options;
    options.protocol_version = GetParam().version;
    options.flash = layout::padded_flash(emu::build_chain(box_chunks));
    options.flash_size = layout::kFlashSize;
    options.flash_code = emu::flash_code_for_size(layout::kFlashSize);
    return options;
  }

  // Starts the box on a terminal and points the session's line at it.
  emu::PtyBox& StartBox(emu::BoxOptions options) {
    box_ = std::make_unique<emu::PtyBox>(std::move(options));
    EXPECT_TRUE(box_->Start());
    session.line.device = box_->device_path();
    return *box_;
  }

  void Connect() {
    ASSERT_EQ(session.StartConnect(), 1);
    const auto done = recorder.WaitFor(WM_CONNECT_DONE, kRunLimit);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->wparam, 1);
    ASSERT_EQ(session.protocol_version, GetParam().version);
    ASSERT_TRUE(session.WaitForWorker(kCloseWaitMs));
    recorder.Clear();
  }

  // Chooses a firmware file as the Select page does.
  void Choose(const Specs& file_chunks) {
    const std::string path = folder.File("firmware.bin");
    write_file(path, emu::build_chain(file_chunks));
    session.ResetSelections();
    ASSERT_TRUE(check_firmware_file(session, path));
  }

  WorkerMessage RunWork() {
    EXPECT_EQ(session.StartWork(), 1);
    const auto done = recorder.WaitFor(WM_TASK_DONE, kRunLimit);
    EXPECT_TRUE(done);
    EXPECT_TRUE(session.WaitForWorker(kCloseWaitMs));
    return done.value_or(WorkerMessage{});
  }

  std::vector<std::string> MoveCommands() {
    std::vector<std::string> moves;
    for (const std::string& command : box_->Stats().command_log) {
      if (command.rfind("move ", 0) == 0) moves.push_back(command);
    }
    return moves;
  }

  static std::string Move(const std::vector<std::uint8_t>& chain, int index, bool keep_place = false) {
    const std::uint8_t* header = chain.data() + layout::offset_of(chain, index);
    const std::uint32_t second = keep_place ? 0 : read_be32(header + kHeaderNextOffset);
    return "move " + std::to_string(read_be32(header)) + " " + std::to_string(second);
  }

  std::unique_ptr<emu::PtyBox> box_;
  WorkerGuard guard_{session};
};

// The job's opening after the connect: the box waits in its bootloader.
const std::vector<std::string> kOpening = {"Reconnecting; the box stays in its bootloader: do not power it off.",
                                           "Open Serial Port..", "Sync to serial port.."};

std::vector<std::string> lines(std::vector<std::string> tail) {
  std::vector<std::string> all = kOpening;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

using UpgradeTest = PtyRunTest;

TEST_P(UpgradeTest, SendsOrMovesEveryChunkBurnsAndReboots) {
  const auto box_chain = emu::build_chain(layout::chunks(1));
  emu::PtyBox& box = StartBox(Options(layout::chunks(1)));
  Connect();
  const Specs file_chunks = layout::chunks(2);
  const auto file = emu::build_chain(file_chunks);
  Choose(file_chunks);

  const WorkerMessage done = RunWork();

  EXPECT_EQ(done.wparam, 0);
  EXPECT_EQ(done.lparam, 0);
  EXPECT_EQ(recorder.StatusLines(),
            lines({"Send Address..", "Move Chunk:bootloader", "Download Chunk:maincodeE", "Download Chunk:sizechk",
                   "Download Chunk:defaultdb", "Move Chunk:logo", "Move Chunk:userdb",
                   "Burn Flash, DO NOT power off!", "Rebooting"}));
  const auto messages = recorder.Messages();
  const auto burn_begin = std::find_if(messages.begin(), messages.end(),
                                       [](const WorkerMessage& m) { return m.message == WM_BURN_BEGIN; });
  ASSERT_NE(burn_begin, messages.end());
  EXPECT_EQ(std::prev(burn_begin)->text, "Burn Flash, DO NOT power off!");
  EXPECT_EQ(messages.back().message, WM_TASK_DONE);

  std::vector<std::uint8_t> expected = layout::padded_flash(box_chain);
  for (int i : {layout::kMain, layout::kSizeChecked, layout::kDefaultDb}) {
    const std::uint32_t at = layout::offset_of(file, i);
    const std::uint32_t span = layout::span_of(file, i);
    std::copy(file.begin() + at, file.begin() + at + span, expected.begin() + layout::offset_of(box_chain, i));
  }
  EXPECT_EQ(box.Flash(), expected);
  // The burn's total: what the box burns, every chunk sent or moved.
  std::uint32_t burnt = 0;
  for (int i = 0; i < layout::kCount; ++i) burnt += layout::span_of(box_chain, i);
  EXPECT_EQ(session.transfer_total, burnt);
  const emu::BoxStats stats = box.Stats();
  EXPECT_EQ(stats.transfers, 3u);
  EXPECT_EQ(stats.moves, 3u);
  EXPECT_EQ(stats.burns, 1u);
  EXPECT_EQ(stats.reboots, 1u);
  EXPECT_NE(std::find(stats.command_log.begin(), stats.command_log.end(), "address 0"), stats.command_log.end());
  // The user database keeps its place; the others follow the box's chain.
  EXPECT_EQ(MoveCommands(), (std::vector<std::string>{Move(box_chain, layout::kBoot), Move(box_chain, layout::kLogo),
                                                      Move(box_chain, layout::kUserDb, true)}));
  // The upgrade's own handshake reports only the generation; the version
  // read at connect stays selected.
  EXPECT_EQ(session.protocol_version, GetParam().version);
  EXPECT_EQ(stb_selected_protocol(session.link), GetParam().version);
}

TEST_P(UpgradeTest, OnlyTheMiddleOfThreeChunksIsSent) {
  auto three = [](std::uint32_t seed) {
    Specs all = layout::chunks(seed);
    return Specs{all[layout::kBoot], all[layout::kMain], all[layout::kUserDb]};
  };
  emu::PtyBox& box = StartBox(Options(three(1)));
  Connect();
  Choose(three(2));

  const WorkerMessage done = RunWork();

  EXPECT_EQ(done.wparam, 0);
  EXPECT_EQ(recorder.StatusLines(), lines({"Send Address..", "Move Chunk:bootloader", "Download Chunk:maincodeE",
                                           "Move Chunk:userdb", "Burn Flash, DO NOT power off!", "Rebooting"}));
  const emu::BoxStats stats = box.Stats();
  EXPECT_EQ(stats.moves, 2u);
  EXPECT_EQ(stats.transfers, 1u);
  EXPECT_EQ(stats.burns, 1u);
}

INSTANTIATE_TEST_SUITE_P(Generations, UpgradeTest, ::testing::ValuesIn(kGenerations), generation_name);

using UpgradeFailureTest = PtyRunTest;

TEST_P(UpgradeFailureTest, AFailingMoveSendsNothingMoreAndSkipsTheBurn) {
  emu::BoxOptions options = Options(layout::chunks(1));
  const bool packet = GetParam().version >= kPacketGenerationVersion;
  if (packet) {
    options.faults.status1_command = "move";
    options.faults.status1_code = kStbChunkNotFound;
  }
  emu::PtyBox& box = StartBox(std::move(options));
  Connect();
  Choose(layout::chunks(2));
  // A raw box refuses to move a chunk its chain does not hold.
  if (!packet) session.chunk_list.chunks[layout::kBoot].id = 0xE3000020;

  const WorkerMessage done = RunWork();

  EXPECT_EQ(done.wparam, 1);
  EXPECT_EQ(done.lparam, 0);
  EXPECT_EQ(recorder.StatusLines(), lines({"Send Address..", "Move Chunk:bootloader"}));
  if (packet) {
    EXPECT_TRUE(recorder.HasText("STB chunk not found!\r\n"));
  }
  const emu::BoxStats stats = box.Stats();
  EXPECT_EQ(stats.transfers, 0u);
  EXPECT_EQ(stats.burns, 0u);
  EXPECT_EQ(stats.reboots, 0u);
  EXPECT_EQ(box.Flash(), layout::padded_flash(emu::build_chain(layout::chunks(1))));
}

TEST_P(UpgradeFailureTest, AFailedBurnStillReboots) {
  emu::BoxOptions options = Options(layout::chunks(1));
  options.faults.burn_fails = true;
  emu::PtyBox& box = StartBox(std::move(options));
  Connect();
  Choose(layout::chunks(2));

  const WorkerMessage done = RunWork();

  EXPECT_EQ(done.wparam, 1);
  const auto texts = recorder.Texts();
  const auto rebooting = std::find(texts.begin(), texts.end(), "Rebooting");
  ASSERT_NE(rebooting, texts.end());
  ASSERT_NE(std::next(rebooting), texts.end());
  EXPECT_NE(std::next(rebooting)->find("rror"), std::string::npos) << *std::next(rebooting);
  EXPECT_EQ(box.Stats().reboots, 1u);
}

TEST_P(UpgradeFailureTest, ACancelDuringATransferStopsBeforeTheBurn) {
  emu::PtyBox& box = StartBox(Options(layout::chunks(1)));
  Connect();
  Choose(layout::chunks(2));
  recorder.on_message = [this](const WorkerMessage& m) {
    if (m.message == WM_PROGRESS) session.RequestCancel();
  };

  const WorkerMessage done = RunWork();

  EXPECT_EQ(done.wparam, 1);
  EXPECT_EQ(done.lparam, 1);
  EXPECT_TRUE(recorder.HasText("User canceled the operate\r\n"));
  EXPECT_FALSE(recorder.HasText("Burn Flash, DO NOT power off!"));
  EXPECT_EQ(box.Stats().burns, 0u);
  EXPECT_EQ(box.Flash(), layout::padded_flash(emu::build_chain(layout::chunks(1))));
}

// Moves cannot be cancelled, but the burn after them is never started once
// a cancel has come: the box keeps its flash.
TEST_P(UpgradeFailureTest, ACancelDuringMovesStopsBeforeTheBurn) {
  emu::PtyBox& box = StartBox(Options(layout::chunks(1)));
  Connect();
  session.ResetSelections();  // nothing to send: every chunk is moved
  recorder.on_message = [this](const WorkerMessage& m) {
    if (m.text.rfind("Move Chunk:", 0) == 0) session.RequestCancel();
  };

  const WorkerMessage done = RunWork();

  EXPECT_EQ(done.wparam, 1);
  EXPECT_EQ(done.lparam, 1);
  EXPECT_EQ(recorder.Texts().back(), "User canceled the operate\r\n");
  EXPECT_FALSE(recorder.HasText("Burn Flash, DO NOT power off!"));
  EXPECT_EQ(recorder.Count(WM_BURN_BEGIN), 0);
  const emu::BoxStats stats = box.Stats();
  EXPECT_EQ(stats.moves, static_cast<std::uint32_t>(layout::kCount));
  EXPECT_EQ(stats.burns, 0u);
  EXPECT_EQ(box.Flash(), layout::padded_flash(emu::build_chain(layout::chunks(1))));
}

struct LateCancelCase {
  const char* label;
  bool burn_fails;
  std::intptr_t wparam;
  const char* last_text;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const LateCancelCase& c, std::ostream* os) { *os << c.label; }

// Once the burn has begun a cancel is refused, and changes nothing: the run
// reports the burn's result.
TEST_P(UpgradeFailureTest, ALateCancelLeavesTheBurnsOwnResult) {
  const LateCancelCase cases[] = {{"BurnFails", true, 1, "Burn error!\r\n"}, {"BurnSucceeds", false, 0, "Rebooting"}};
  for (const LateCancelCase& c : cases) {
    SCOPED_TRACE(c.label);
    emu::BoxOptions options = Options(layout::chunks(1));
    options.faults.burn_fails = c.burn_fails;
    emu::PtyBox& box = StartBox(std::move(options));
    Connect();
    Choose(layout::chunks(2));
    std::atomic<bool> refused{false};
    recorder.on_message = [this, &refused](const WorkerMessage& m) {
      if (m.message != WM_BURN_BEGIN) return;
      refused = !session.RequestCancel();
    };

    const WorkerMessage done = RunWork();

    EXPECT_TRUE(refused);
    EXPECT_EQ(done.wparam, c.wparam);
    EXPECT_EQ(done.lparam, 0);
    EXPECT_EQ(recorder.Texts().back(), c.last_text);
    EXPECT_EQ(box.Stats().burns, 1u);
    EXPECT_EQ(box.Stats().reboots, 1u);
    recorder.on_message = nullptr;
    recorder.Clear();
  }
}

INSTANTIATE_TEST_SUITE_P(Generations, UpgradeFailureTest, ::testing::ValuesIn(kGenerations), generation_name);

using DumpTest = PtyRunTest;

TEST_P(DumpTest, WritesTheWholeFlash) {
  emu::PtyBox& box = StartBox(Options(layout::chunks(1)));
  Connect();
  const std::string target = folder.File("dump.bin");
  write_file(target, {9, 9, 9});  // replaced once the dump is complete
  session.mode = kModeDump;
  session.selections[1].path = target;

  const WorkerMessage done = RunWork();

  EXPECT_EQ(done.wparam, 0);
  EXPECT_EQ(recorder.StatusLines(), lines({"Dump All Chunk"}));
  EXPECT_EQ(read_file(target), box.Flash());
  EXPECT_EQ(box.Stats().dumps, 1u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator{}),
            1);
}

struct DumpFailure {
  const char* label;
  bool cancel_on_progress;
  bool target_is_folder;
  bool target_in_missing_folder;
  const char* result_text;
  std::intptr_t lparam;
};

class DumpFailureTest : public PtyRunTest {
 protected:
  void Run(const DumpFailure& c) {
    emu::PtyBox& box = StartBox(Options(layout::chunks(1)));
    Connect();
    std::string target = folder.File("dump.bin");
    if (c.target_in_missing_folder) target = folder.File("missing/dump.bin");
    if (c.target_is_folder) {
      std::filesystem::create_directory(target);
      write_file(target + "/inside", {7});
    } else if (!c.target_in_missing_folder) {
      write_file(target, {1, 2, 3});
    }
    session.mode = kModeDump;
    session.selections[1].path = target;
    if (c.cancel_on_progress) {
      recorder.on_message = [this](const WorkerMessage& m) {
        if (m.message == WM_PROGRESS) session.RequestCancel();
      };
    }

    const WorkerMessage done = RunWork();

    EXPECT_EQ(done.wparam, 1);
    EXPECT_EQ(done.lparam, c.lparam);
    EXPECT_EQ(recorder.Texts().back(), c.result_text);
    // A target that cannot take the dump is refused before the flash is read.
    EXPECT_EQ(box.Stats().dumps, c.cancel_on_progress ? 1u : 0u);
    // Nothing new in the folder, and an earlier target is as it was.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, (c.target_in_missing_folder ? std::vector<std::string>{} : std::vector<std::string>{"dump.bin"}));
    if (c.target_is_folder) {
      EXPECT_EQ(read_file(target + "/inside"), std::vector<std::uint8_t>{7});
    } else if (!c.target_in_missing_folder) {
      EXPECT_EQ(read_file(target), (std::vector<std::uint8_t>{1, 2, 3}));
    }
  }
};

TEST_P(DumpFailureTest, CancelledDumpLeavesTheTargetAsItWas) {
  Run({"Cancelled", true, false, false, "User canceled the operate\r\n", 1});
}

TEST_P(DumpFailureTest, ATargetInAMissingFolderCannotBeCreated) {
  Run({"MissingFolder", false, false, true, "File not open!\r\n", 0});
}

TEST_P(DumpFailureTest, ATargetThatIsAFolderIsRefused) {
  Run({"TargetIsAFolder", false, true, false, "File not open!\r\n", 0});
}

INSTANTIATE_TEST_SUITE_P(Generations, DumpTest, ::testing::ValuesIn(kGenerations), generation_name);
INSTANTIATE_TEST_SUITE_P(Generations, DumpFailureTest, ::testing::ValuesIn(kGenerations), generation_name);

TEST_F(SessionTest, APortThatCannotBeOpenedEndsTheConnectAtOnce) {
  session.line.device = folder.File("no-such-tty");

  ASSERT_EQ(session.StartConnect(), 1);
  const auto done = recorder.WaitFor(WM_CONNECT_DONE);

  ASSERT_TRUE(done);
  EXPECT_EQ(done->wparam, 0);
  const std::string why = "Cannot open the port " + session.line.device + ": No such file or directory.";
  EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{"Please power on your STB.", "Open Serial Port..", why,
                                                         "Can not connect serial port!\r\n"}));
  EXPECT_EQ(session.failure_detail(), why);
  ASSERT_TRUE(recorder.Result());
  EXPECT_EQ(recorder.Result()->detail, why);
  EXPECT_EQ(recorder.Result()->step, SessionStep::kOpenPort);
  EXPECT_EQ(recorder.Result()->code, kErrCannotConnectPort);
  EXPECT_EQ(session.protocol_version, 0u);
}

}  // namespace
