// Whole runs over a pseudo-terminal against the virtual box, for both
// protocol generations: connect, upgrade, dump, as the front ends drive them.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <variant>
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

// One parameter of the suites below: the version the virtual box reports, and the name its tests
// carry.
struct Generation {
  const char* label;
  std::uint32_t version;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const Generation& c, std::ostream* os) { *os << c.label; }

const Generation kGenerations[] = {{"Raw", 0x21}, {"Packet", 0x31}};

// Becomes the last part of the test's name, as in
// Generations/UpgradeTest.OnlyTheMiddleOfThreeChunksIsSent/Raw; gtest takes only letters, digits
// and underscores here.
std::string generation_name(const ::testing::TestParamInfo<Generation>& info) { return info.param.label; }

// Holds the box on its terminal and the steps that lead up to a job. The order matters: StartBox
// gives the session a device to open, Connect reads the box's version and chunks, Choose checks a
// file for that box, and run_work then does the job.
class PtyRunTest : public SessionTest, public ::testing::WithParamInterface<Generation> {
 protected:
  emu::BoxOptions Options(const Specs& box_chunks) const { return layout::box(GetParam().version, box_chunks); }

  // Starts the box on a terminal and points the session's line at it.
  emu::PtyBox& StartBox(emu::BoxOptions options) {
    // A second call in one test destroys the earlier box, and with it any reference StartBox
    // returned before. No run may be using that box then.
    box_ = std::make_unique<emu::PtyBox>(std::move(options));
    EXPECT_TRUE(box_->Start());
    // The session opens this path itself, so nothing is attached to the link as the in-process
    // tests do.
    session.line.device = box_->device_path();
    return *box_;
  }

  void Connect() {
    ASSERT_NO_FATAL_FAILURE(connect(session, recorder));
    // The version comes from the box's own answer, so this shows that the connect recognised the
    // generation under test.
    ASSERT_EQ(session.protocol_version, GetParam().version);
  }

  void Choose(const Specs& file_chunks) {
    // The file name is fixed, so a later Choose in the same test overwrites the earlier file.
    ASSERT_NO_FATAL_FAILURE(choose_firmware(session, folder.File("firmware.bin"), file_chunks));
  }

  std::vector<std::string> MoveCommands() {
    std::vector<std::string> moves;
    for (const std::string& command : box_->Stats().command_log) {
      // rfind with position 0 tests for a prefix only, so a command that has "move " further in
      // does not count.
      if (command.rfind("move ", 0) == 0) moves.push_back(command);
    }
    return moves;
  }

  // The text of the move command expected for one chunk of a chain: the first big-endian word of
  // its header, then the word at kHeaderNextOffset, both in decimal. With `keep_place` the second
  // number is 0, so a header starting with the word 7 gives "move 7 0".
  static std::string Move(const std::vector<std::uint8_t>& chain, int index, bool keep_place = false) {
    const std::uint8_t* header = chain.data() + layout::offset_of(chain, index);
    const std::uint32_t second = keep_place ? 0 : read_be32(header + kHeaderNextOffset);
    return "move " + std::to_string(read_be32(header)) + " " + std::to_string(second);
  }

  // Declared before the guard, so it is destroyed after it: a worker left running is stopped while
  // its terminal still exists.
  std::unique_ptr<emu::PtyBox> box_;
  WorkerGuard guard_{session};
};

// The job's opening after the connect: the box waits in its bootloader.
const std::vector<std::string> kOpening = {"Reconnecting; the box stays in its bootloader: do not power it off.",
                                           "Open Serial Port..", "Sync to serial port.."};

// The whole status record expected of a job: the three opening lines, then `tail`. For a dump,
// lines({"Dump All Chunk"}) makes four lines.
std::vector<std::string> lines(std::vector<std::string> tail) {
  std::vector<std::string> all = kOpening;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

using UpgradeTest = PtyRunTest;

// Box and file share a layout but differ in data (seeds 1 and 2), so the flash at the end shows
// which chunks came from the file and which the box kept.
TEST_P(UpgradeTest, SendsOrMovesEveryChunkBurnsAndReboots) {
  const auto box_chain = emu::build_chain(layout::chunks(1));
  emu::PtyBox& box = StartBox(Options(layout::chunks(1)));
  Connect();
  const Specs file_chunks = layout::chunks(2);
  const auto file = emu::build_chain(file_chunks);
  Choose(file_chunks);

  // The mode is left at its initial value; the status lines below show that this is the upgrade.
  const ResultEvent done = run_work(session, recorder);

  EXPECT_TRUE(done.ok()) << done.text;
  EXPECT_FALSE(done.cancelled);
  EXPECT_EQ(recorder.StatusLines(),
            lines({"Send Address..", "Move Chunk:bootloader", "Download Chunk:maincodeE", "Download Chunk:sizechk",
                   "Download Chunk:defaultdb", "Move Chunk:logo", "Move Chunk:userdb",
                   "Burn Flash, DO NOT power off!", "Rebooting"}));
  const auto events = recorder.Events();
  const auto burn_begin = std::find_if(events.begin(), events.end(),
                                       [](const SessionEvent& e) { return is_step(e, SessionStep::kBurn); });
  // Being at the beginning would leave nothing for std::prev to step back to, and being at the end
  // would mean that no burn step was reported.
  ASSERT_NE(burn_begin, events.begin());
  ASSERT_NE(burn_begin, events.end());
  const std::string* burn_status = status_text(*std::prev(burn_begin));
  ASSERT_NE(burn_status, nullptr) << "the burn's status line comes right before its step";
  EXPECT_EQ(*burn_status, "Burn Flash, DO NOT power off!");
  EXPECT_TRUE(std::holds_alternative<ResultEvent>(events.back())) << "the result comes last";

  EXPECT_EQ(box.Flash(), layout::upgraded_flash(box_chain, file));
  // The burn's total: what the box burns, every chunk sent or moved.
  std::uint32_t burnt = 0;
  // The box's spans serve for the sent chunks too, because the seed never changes the layout.
  for (int i = 0; i < layout::kCount; ++i) burnt += layout::span_of(box_chain, i);
  EXPECT_EQ(session.transfer_total, burnt);
  const emu::BoxStats stats = box.Stats();
  // Three sent and three moved make up the six chunks of the layout.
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
  EXPECT_EQ(session.link.selected_protocol(), GetParam().version);
}

// A shorter chain of boot, main code and user database. The user database sits at position 2 here,
// not at kUserDb (5), so the Index values only pick from the full list and do not locate chunks in
// this chain.
TEST_P(UpgradeTest, OnlyTheMiddleOfThreeChunksIsSent) {
  auto three = [](std::uint32_t seed) {
    Specs all = layout::chunks(seed);
    return Specs{all[layout::kBoot], all[layout::kMain], all[layout::kUserDb]};
  };
  emu::PtyBox& box = StartBox(Options(three(1)));
  Connect();
  Choose(three(2));

  const ResultEvent done = run_work(session, recorder);

  EXPECT_TRUE(done.ok()) << done.text;
  EXPECT_EQ(recorder.StatusLines(), lines({"Send Address..", "Move Chunk:bootloader", "Download Chunk:maincodeE",
                                           "Move Chunk:userdb", "Burn Flash, DO NOT power off!", "Rebooting"}));
  const emu::BoxStats stats = box.Stats();
  EXPECT_EQ(stats.moves, 2u);
  EXPECT_EQ(stats.transfers, 1u);
  EXPECT_EQ(stats.burns, 1u);
}

INSTANTIATE_TEST_SUITE_P(Generations, UpgradeTest, ::testing::ValuesIn(kGenerations), generation_name);

using UpgradeFailureTest = PtyRunTest;

// The bootloader's move is the first chunk command of an upgrade, so when it fails no transfer,
// burn or reboot may follow. Each generation needs its own way to make it fail: a status code
// injected into the packet box, an unknown chunk id for the raw one.
TEST_P(UpgradeFailureTest, AFailingMoveSendsNothingMoreAndSkipsTheBurn) {
  emu::BoxOptions options = Options(layout::chunks(1));
  const bool packet = GetParam().version >= kPacketGenerationVersion;
  if (packet) {
    options.faults.status1_command = "move";
    options.faults.status1_code = kStbChunkNotFound;
  }
  emu::PtyBox& box = StartBox(std::move(options));
  Connect();
  // The file is checked against the chunk list as the connect read it; the raw case alters an id
  // only afterwards, so that the move fails and not the check.
  Choose(layout::chunks(2));
  // A raw box refuses to move a chunk its chain does not hold.
  if (!packet) session.chunk_list.chunks[layout::kBoot].id = 0xE3000020;

  const ResultEvent done = run_work(session, recorder);

  EXPECT_FALSE(done.ok());
  EXPECT_FALSE(done.cancelled);
  EXPECT_EQ(done.step, SessionStep::kMoveChunk);
  EXPECT_FALSE(done.burn_started);
  EXPECT_EQ(recorder.StatusLines(), lines({"Send Address..", "Move Chunk:bootloader"}));
  // This text belongs to the status code injected above, which only the packet box sends.
  if (packet) {
    EXPECT_TRUE(recorder.HasText("STB chunk not found!\r\n"));
  }
  const emu::BoxStats stats = box.Stats();
  EXPECT_EQ(stats.transfers, 0u);
  EXPECT_EQ(stats.burns, 0u);
  EXPECT_EQ(stats.reboots, 0u);
  EXPECT_EQ(box.Flash(), layout::padded_flash(emu::build_chain(layout::chunks(1))));
}

// After a burn that reports failure the box has finished burning, so the reboot still goes out,
// and the result names the burn as the step that failed.
TEST_P(UpgradeFailureTest, AFailedBurnStillReboots) {
  emu::BoxOptions options = Options(layout::chunks(1));
  options.faults.burn_fails = true;
  emu::PtyBox& box = StartBox(std::move(options));
  Connect();
  Choose(layout::chunks(2));

  const ResultEvent done = run_work(session, recorder);

  EXPECT_FALSE(done.ok());
  EXPECT_EQ(done.step, SessionStep::kBurn);
  EXPECT_TRUE(done.burn_started);
  const auto texts = recorder.Texts();
  const auto rebooting = std::find(texts.begin(), texts.end(), "Rebooting");
  // The error text must directly follow "Rebooting"; both checks are fatal because the next line
  // dereferences the entry after it.
  ASSERT_NE(rebooting, texts.end());
  ASSERT_NE(std::next(rebooting), texts.end());
  // Leaving out the first letter matches "Error" and "error" alike.
  EXPECT_NE(std::next(rebooting)->find("rror"), std::string::npos) << *std::next(rebooting);
  EXPECT_EQ(box.Stats().reboots, 1u);
}

TEST_P(UpgradeFailureTest, ACancelDuringATransferStopsBeforeTheBurn) {
  emu::PtyBox& box = StartBox(Options(layout::chunks(1)));
  Connect();
  Choose(layout::chunks(2));
  // The hook runs on the worker's thread at a progress event, so the cancel falls inside a
  // transfer without any timing in the test.
  recorder.on_event = [this](const SessionEvent& event) {
    if (std::holds_alternative<ProgressEvent>(event)) session.RequestCancel();
  };

  const ResultEvent done = run_work(session, recorder);

  EXPECT_EQ(done.code, kErrCancelled);
  EXPECT_TRUE(done.cancelled);
  EXPECT_FALSE(done.burn_started);
  EXPECT_TRUE(recorder.HasText("User canceled the operate\r\n"));
  EXPECT_FALSE(recorder.HasText("Burn Flash, DO NOT power off!"));
  EXPECT_EQ(box.Stats().burns, 0u);
  // The flash is untouched although data had already gone to the box: only the burn changes it.
  EXPECT_EQ(box.Flash(), layout::padded_flash(emu::build_chain(layout::chunks(1))));
}

// Moves cannot be cancelled, but the burn after them is never started once
// a cancel has come: the box keeps its flash.
TEST_P(UpgradeFailureTest, ACancelDuringMovesStopsBeforeTheBurn) {
  // No file is chosen here, so the box's own chunk list alone decides what is moved.
  emu::PtyBox& box = StartBox(Options(layout::chunks(1)));
  Connect();
  session.ResetSelections();  // nothing to send: every chunk is moved
  recorder.on_event = [this](const SessionEvent& event) {
    const std::string* status = status_text(event);
    // Asks at the first move and again at each later one.
    if (status && status->rfind("Move Chunk:", 0) == 0) session.RequestCancel();
  };

  const ResultEvent done = run_work(session, recorder);

  EXPECT_EQ(done.code, kErrCancelled);
  EXPECT_TRUE(done.cancelled);
  EXPECT_FALSE(done.burn_started);
  EXPECT_EQ(recorder.Texts().back(), "User canceled the operate\r\n");
  EXPECT_FALSE(recorder.HasText("Burn Flash, DO NOT power off!"));
  EXPECT_EQ(recorder.StepCount(SessionStep::kBurn), 0);
  const emu::BoxStats stats = box.Stats();
  // All six moves were made although the first one already brought the cancel.
  EXPECT_EQ(stats.moves, static_cast<std::uint32_t>(layout::kCount));
  EXPECT_EQ(stats.burns, 0u);
  EXPECT_EQ(box.Flash(), layout::padded_flash(emu::build_chain(layout::chunks(1))));
}

// How the burn ends and what the run must then report. `last_text` is the run's final text: a
// failed burn adds its error after "Rebooting", while a good one ends with "Rebooting" itself.
struct LateCancelCase {
  const char* label;
  bool burn_fails;
  ErrorCode code;
  const char* last_text;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const LateCancelCase& c, std::ostream* os) { *os << c.label; }

// Once the burn has begun a cancel is refused, and changes nothing: the run
// reports the burn's result.
TEST_P(UpgradeFailureTest, ALateCancelLeavesTheBurnsOwnResult) {
  const LateCancelCase cases[] = {{"BurnFails", true, kErrBurn, "Burn error!\r\n"},
                                  {"BurnSucceeds", false, kOk, "Rebooting"}};
  for (const LateCancelCase& c : cases) {
    SCOPED_TRACE(c.label);
    emu::BoxOptions options = Options(layout::chunks(1));
    options.faults.burn_fails = c.burn_fails;
    // Each round gets a new box and a new connect, so the counts of burns and reboots below start
    // from zero and are 1 in both rounds.
    emu::PtyBox& box = StartBox(std::move(options));
    Connect();
    Choose(layout::chunks(2));
    // Atomic because the worker's thread sets it and the test's thread reads it.
    std::atomic<bool> refused{false};
    recorder.on_event = [this, &refused](const SessionEvent& event) {
      // RequestCancel returns false when it refuses. If the burn step never came, the flag would
      // stay false and the test would fail.
      if (is_step(event, SessionStep::kBurn)) refused = !session.RequestCancel();
    };

    const ResultEvent done = run_work(session, recorder);

    EXPECT_TRUE(refused);
    EXPECT_EQ(done.code, c.code) << done.text;
    EXPECT_FALSE(done.cancelled);
    EXPECT_TRUE(done.burn_started);
    EXPECT_EQ(recorder.Texts().back(), c.last_text);
    EXPECT_EQ(box.Stats().burns, 1u);
    EXPECT_EQ(box.Stats().reboots, 1u);
    // The hook holds a reference to this round's `refused`; left in place, it would outlive the
    // flag and run during the next round's connect.
    recorder.on_event = nullptr;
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
  // A dump takes its target path from entry 1 of the selections.
  session.selections[1].path = target;

  const ResultEvent done = run_work(session, recorder);

  EXPECT_TRUE(done.ok()) << done.text;
  EXPECT_EQ(recorder.StatusLines(), lines({"Dump All Chunk"}));
  EXPECT_EQ(read_file(target), box.Flash());
  EXPECT_EQ(box.Stats().dumps, 1u);
  // The target is the only entry: nothing the dump may have written on the way stays beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator{}),
            1);
}

// One way for a dump to fail, with the code and final text it must give. Each case below sets
// exactly one of the three flags.
struct DumpFailure {
  const char* label;
  bool cancel_on_progress;
  bool target_is_folder;
  bool target_in_missing_folder;
  ErrorCode code;
  const char* result_text;
};

class DumpFailureTest : public PtyRunTest {
 protected:
  // Prepares the target as the case says, runs the dump, and checks that the folder holds just
  // what it held before. No firmware file is chosen, so the target is the only thing the test puts
  // there.
  void Run(const DumpFailure& c) {
    emu::PtyBox& box = StartBox(Options(layout::chunks(1)));
    Connect();
    std::string target = folder.File("dump.bin");
    // The folder "missing" is never made, so the file cannot be created in it.
    if (c.target_in_missing_folder) target = folder.File("missing/dump.bin");
    if (c.target_is_folder) {
      std::filesystem::create_directory(target);
      // A file inside makes it visible if the folder were emptied or replaced.
      write_file(target + "/inside", {7});
    } else if (!c.target_in_missing_folder) {
      write_file(target, {1, 2, 3});
    }
    session.mode = kModeDump;
    session.selections[1].path = target;
    if (c.cancel_on_progress) {
      recorder.on_event = [this](const SessionEvent& event) {
        if (std::holds_alternative<ProgressEvent>(event)) session.RequestCancel();
      };
    }

    const ResultEvent done = run_work(session, recorder);

    EXPECT_EQ(done.code, c.code) << done.text;
    EXPECT_EQ(done.cancelled, c.code == kErrCancelled);
    EXPECT_EQ(recorder.Texts().back(), c.result_text);
    // A target that cannot take the dump is refused before the flash is read.
    EXPECT_EQ(box.Stats().dumps, c.cancel_on_progress ? 1u : 0u);
    // Nothing new in the folder, and an earlier target is as it was.
    std::vector<std::string> names;
    // The listing does not descend, so a target that is a folder shows up as the single name
    // "dump.bin", just as a file does.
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
  // The three flags stand in the order of the struct: cancel on progress, target is a folder,
  // target in a missing folder.
  Run({"Cancelled", true, false, false, kErrCancelled, "User canceled the operate\r\n"});
}

TEST_P(DumpFailureTest, ATargetInAMissingFolderCannotBeCreated) {
  Run({"MissingFolder", false, false, true, kErrFileNotOpen, "File not open!\r\n"});
}

TEST_P(DumpFailureTest, ATargetThatIsAFolderIsRefused) {
  Run({"TargetIsAFolder", false, true, false, kErrFileNotOpen, "File not open!\r\n"});
}

// The aliases share one fixture class, but gtest goes by the suite name written in TEST_P. Each
// name therefore needs its own instantiation, or its tests would not run.
INSTANTIATE_TEST_SUITE_P(Generations, DumpTest, ::testing::ValuesIn(kGenerations), generation_name);
INSTANTIATE_TEST_SUITE_P(Generations, DumpFailureTest, ::testing::ValuesIn(kGenerations), generation_name);

// No box and no guard are needed: the worker uses nothing local to this test, and TearDown waits
// for it. The shared connect helper does not fit, since it demands success.
TEST_F(SessionTest, APortThatCannotBeOpenedEndsTheConnectAtOnce) {
  // The private folder has no such entry, so opening it fails with the system's "No such file or
  // directory", which the expected text repeats.
  session.line.device = folder.File("no-such-tty");

  ASSERT_EQ(session.StartConnect(), 1);
  const auto done = recorder.WaitForResult(RunKind::kConnect);

  ASSERT_TRUE(done);
  EXPECT_FALSE(done->ok());
  const std::string why = "Cannot open the port " + session.line.device + ": No such file or directory.";
  EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{"Please power on your STB.", "Open Serial Port..", why,
                                                         "Can not connect serial port!\r\n"}));
  // The same sentence must reach the log, the session's own detail and the result event.
  EXPECT_EQ(session.failure_detail(), why);
  EXPECT_EQ(done->detail, why);
  EXPECT_EQ(done->step, SessionStep::kOpenPort);
  EXPECT_EQ(done->code, kErrCannotConnectPort);
  // No box was ever asked, so the version keeps its initial 0.
  EXPECT_EQ(session.protocol_version, 0u);
}

}  // namespace
