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
#include "session/file_check.h"
#include "session/session.h"
#include "session/worker.h"
#include "tests/session/firmware_layout.h"
#include "tests/session/in_process_box.h"
#include "tests/session/session_fixture.h"

namespace {

constexpr auto kRunLimit = std::chrono::seconds(120);

// One box and its session: connects, checks the newer firmware file and
// leaves the session ready to upgrade.
struct Bench {
  Bench(std::uint32_t version, const std::string& firmware) : box(session.link, layout_box(version)) {
    recorder.Install(session);
    EXPECT_EQ(session.StartConnect(), 1);
    const auto connected = recorder.WaitFor(WM_CONNECT_DONE, kRunLimit);
    EXPECT_TRUE(connected && connected->wparam == 1);
    EXPECT_TRUE(session.WaitForWorker(kCloseWaitMs));
    session.ResetSelections();
    EXPECT_TRUE(check_firmware_file(session, firmware));
    recorder.Clear();
  }

  Session session;
  MessageRecorder recorder;
  InProcessBox box;
  WorkerGuard guard{session};
};

// The flash the box holds after an upgrade of the test layout with `file`.
std::vector<std::uint8_t> upgraded_flash(const std::vector<std::uint8_t>& box_chain,
                                         const std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> expected = layout::padded_flash(box_chain);
  for (int i : {layout::kMain, layout::kSizeChecked, layout::kDefaultDb}) {
    const std::uint32_t at = layout::offset_of(file, i);
    const std::uint32_t span = layout::span_of(file, i);
    std::copy(file.begin() + at, file.begin() + at + span, expected.begin() + layout::offset_of(box_chain, i));
  }
  return expected;
}

int steps_of(const std::vector<SessionEvent>& events, SessionStep step) {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [step](const SessionEvent& e) {
    const auto* s = std::get_if<StepEvent>(&e);
    return s && s->step == step;
  }));
}

TEST(TwoSessionsTest, UpgradeTwoBoxesOfBothGenerationsAtOnceAndCancelOneHalfWay) {
  TempFolder folder;
  const std::string firmware = folder.File("firmware.bin");
  const auto file = emu::build_chain(layout::chunks(2));
  write_file(firmware, file);
  const auto box_chain = emu::build_chain(layout::chunks(1));

  Bench raw(0x21, firmware);
  Bench packet(0x31, firmware);
  // The packet box's run is stopped at its first progress of a chunk; the
  // raw box's run must not notice.
  std::atomic<bool> cancel_taken{false};
  packet.recorder.on_message = [&](const WorkerMessage& m) {
    if (m.message == WM_PROGRESS && !cancel_taken) cancel_taken = packet.session.RequestCancel();
  };

  ASSERT_EQ(raw.session.StartWork(), 1);
  ASSERT_EQ(packet.session.StartWork(), 1);
  const auto raw_done = raw.recorder.WaitFor(WM_TASK_DONE, kRunLimit);
  const auto packet_done = packet.recorder.WaitFor(WM_TASK_DONE, kRunLimit);
  ASSERT_TRUE(raw.session.WaitForWorker(kCloseWaitMs));
  ASSERT_TRUE(packet.session.WaitForWorker(kCloseWaitMs));

  ASSERT_TRUE(raw_done);
  EXPECT_EQ(raw_done->wparam, 0);
  EXPECT_EQ(raw_done->lparam, 0);
  EXPECT_EQ(raw.box.box.flash(), upgraded_flash(box_chain, file));
  EXPECT_EQ(raw.box.box.stats().burns, 1u);
  EXPECT_EQ(raw.box.box.stats().reboots, 1u);
  EXPECT_EQ(steps_of(raw.recorder.Events(), SessionStep::kBurn), 1);
  ASSERT_TRUE(raw.recorder.Result());
  EXPECT_TRUE(raw.recorder.Result()->ok());

  ASSERT_TRUE(cancel_taken);
  ASSERT_TRUE(packet_done);
  EXPECT_EQ(packet_done->wparam, 1);
  EXPECT_EQ(packet_done->lparam, 1);
  EXPECT_EQ(packet.box.box.flash(), layout::padded_flash(box_chain));
  EXPECT_EQ(packet.box.box.stats().burns, 0u);
  EXPECT_EQ(steps_of(packet.recorder.Events(), SessionStep::kBurn), 0);
  ASSERT_TRUE(packet.recorder.Result());
  EXPECT_EQ(packet.recorder.Result()->code, kErrCancelled);
  EXPECT_EQ(packet.recorder.Result()->step, SessionStep::kSendChunk);
  EXPECT_TRUE(packet.recorder.Result()->cancelled);

  // Each session kept its own generation and its own link.
  EXPECT_EQ(raw.session.link.selected_protocol(), 0x21u);
  EXPECT_EQ(packet.session.link.selected_protocol(), 0x31u);
}

}  // namespace
