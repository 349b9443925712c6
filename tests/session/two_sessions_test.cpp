// Two sessions in one process, each with its own box, clock and worker, run
// at the same time: nothing of one reaches the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "emulator/virtual_box.h"
#include "session/session.h"
#include "session/worker.h"
#include "tests/session/firmware_layout.h"
#include "tests/session/session_fixture.h"
#include "tests/support/in_process_box.h"

namespace {

// Two runs share the machine.
constexpr std::chrono::milliseconds kTwoRunsLimit = 2 * kRunLimit;

// One box and its session: connects, checks the newer firmware file and
// leaves the session ready to upgrade.
struct Bench {
  Bench(std::uint32_t version, const std::string& firmware) : box(session.link, layout::box(version)) {
    recorder.Install(session);
    connect(session, recorder, kTwoRunsLimit);
    choose_firmware(session, firmware, layout::chunks(2));
    recorder.Clear();
  }

  Session session;
  EventRecorder recorder;
  InProcessBox box;
  WorkerGuard guard{session};
};

TEST(TwoSessionsTest, UpgradeTwoBoxesOfBothGenerationsAtOnceAndCancelOneHalfWay) {
  TempFolder folder;
  const std::string firmware = folder.File("firmware.bin");
  const auto file = emu::build_chain(layout::chunks(2));
  const auto box_chain = emu::build_chain(layout::chunks(1));

  Bench raw(0x21, firmware);
  Bench packet(0x31, firmware);
  // The packet box's run is stopped at its first progress of a chunk; the
  // raw box's run must not notice.
  std::atomic<bool> cancel_taken{false};
  packet.recorder.on_event = [&](const SessionEvent& event) {
    if (std::holds_alternative<ProgressEvent>(event) && !cancel_taken) cancel_taken = packet.session.RequestCancel();
  };

  ASSERT_EQ(raw.session.StartWork(), 1);
  ASSERT_EQ(packet.session.StartWork(), 1);
  const auto raw_done = raw.recorder.WaitForResult(RunKind::kWork, kTwoRunsLimit);
  const auto packet_done = packet.recorder.WaitForResult(RunKind::kWork, kTwoRunsLimit);
  ASSERT_TRUE(raw.session.WaitForWorker(kCloseWaitMs));
  ASSERT_TRUE(packet.session.WaitForWorker(kCloseWaitMs));

  ASSERT_TRUE(raw_done);
  EXPECT_TRUE(raw_done->ok()) << raw_done->text;
  EXPECT_FALSE(raw_done->cancelled);
  EXPECT_EQ(raw.box.box.flash(), layout::upgraded_flash(box_chain, file));
  EXPECT_EQ(raw.box.box.stats().burns, 1u);
  EXPECT_EQ(raw.box.box.stats().reboots, 1u);
  EXPECT_EQ(raw.recorder.StepCount(SessionStep::kBurn), 1);

  ASSERT_TRUE(cancel_taken);
  ASSERT_TRUE(packet_done);
  EXPECT_EQ(packet_done->code, kErrCancelled);
  EXPECT_EQ(packet_done->step, SessionStep::kSendChunk);
  EXPECT_TRUE(packet_done->cancelled);
  EXPECT_EQ(packet.box.box.flash(), layout::padded_flash(box_chain));
  EXPECT_EQ(packet.box.box.stats().burns, 0u);
  EXPECT_EQ(packet.recorder.StepCount(SessionStep::kBurn), 0);

  // Each session kept its own generation and its own link.
  EXPECT_EQ(raw.session.link.selected_protocol(), 0x21u);
  EXPECT_EQ(packet.session.link.selected_protocol(), 0x31u);
}

}  // namespace
