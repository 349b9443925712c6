// Workers in virtual time: a silent line, a blocked line, an in-process box.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/shared/session_lifecycle.h"
#include "app/shared/settings.h"
#include "emulator/virtual_box.h"
#include "link/clock.h"
#include "link/serial.h"
#include "protocol/protocol.h"
#include "session/session.h"
#include "session/file_check.h"
#include "session/worker.h"
#include "tests/protocol/protocol_peers.h"
#include "tests/session/firmware_layout.h"
#include "tests/session/session_fixture.h"
#include "tests/support/in_process_box.h"
#include "tests/support/scripted_peer.h"

namespace {

// Each connect here reports these lines before the handshake is decided. Two tests compare the
// status lines exactly: a failed connect stops at this list, a successful one adds a single
// further line.
const std::vector<std::string> kConnectOpening = {"Please power on your STB.", "Open Serial Port..",
                                                  "Sync to serial port.."};

using WorkerTest = SessionTest;

// Counts by restarting the search one byte past the start of the last match, so overlapping
// matches count too: "aa" is found twice in "aaa". An empty text would match at every byte.
int count_of(const std::vector<std::uint8_t>& bytes, const std::string& text) {
  int n = 0;
  for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), text.begin(), text.end())) != bytes.end(); ++it) {
    ++n;
  }
  return n;
}

TEST_F(WorkerTest, WithoutABoxTheConnectGivesUpAfter200Attempts) {
  SessionLine line{session.link};
  // Declared after the line and so destroyed before it; keep that order wherever a guard and a
  // line share a scope.
  WorkerGuard guard{session};

  ASSERT_EQ(session.StartConnect(), 1);
  const auto done = recorder.WaitForResult(RunKind::kConnect);

  ASSERT_TRUE(done);
  EXPECT_FALSE(done->ok());
  EXPECT_EQ(done->code, kErrNoTarget);
  EXPECT_EQ(done->step, SessionStep::kHandshake);
  EXPECT_EQ(recorder.StatusLines(), kConnectOpening);
  // Texts() holds the status lines as well as the messages, so the expected list is the opening
  // plus the error. StatusLines() above must not contain the error.
  std::vector<std::string> expected_texts = kConnectOpening;
  expected_texts.push_back("Target not connect or target is error status!\r\n");
  EXPECT_EQ(recorder.Texts(), expected_texts);
  // Every attempt's command dies at its first echo and is closed with a CR.
  EXPECT_EQ(count_of(line.peer.written, "c\r"), kHandshakeAttempts);
  // Read without waiting for the worker, so the state must already be idle once the wait for the
  // result returns.
  EXPECT_EQ(session.thread_state(), ThreadState::kIdle);
  EXPECT_TRUE(std::holds_alternative<ResultEvent>(recorder.Events().back())) << "the result comes last";
}

// A line whose first write blocks until the test lets it go, so that a
// worker is certainly still running.
struct BlockedLine {
  // The handler runs on the worker's thread. It reports that the write was reached, then sleeps
  // until Release(). The future stays ready after that, so later writes pass straight through. It
  // captures this, so the object must stay where it was built.
  explicit BlockedLine(Link& link) : line(link) {
    line.peer.on_write = [this](ScriptedPeer&, const ScriptedPeer::Bytes&) {
      entered.set_value_once();
      release_future.wait();
    };
  }
  // May be called twice: a second set_value on the same promise would throw. A cancel does not
  // wake a write that waits here, so tests set the cancel first and release afterwards; the worker
  // then finds it on leaving the write.
  void Release() {
    if (!released) release.set_value();
    released = true;
  }
  // Every write calls this, but a promise takes its value only once. The flag is a plain bool,
  // which is enough because one worker writes at a time.
  struct Once {
    std::promise<void> promise;
    bool set = false;
    void set_value_once() {
      if (!set) promise.set_value();
      set = true;
    }
  };

  SessionLine line;
  Once entered;
  std::promise<void> release;
  // Must stay below release: members are initialized in declaration order, and this one takes its
  // future from that promise.
  std::shared_future<void> release_future = release.get_future().share();
  bool released = false;
};

TEST_F(WorkerTest, ASecondStartWhileConnectingIsRefused) {
  BlockedLine blocked{session.link};
  WorkerGuard guard{session};

  ASSERT_EQ(session.StartConnect(), 1);
  // The state changes inside StartConnect, not when the thread gets going. The two refusals that
  // follow therefore hold even if the worker has not run yet.
  EXPECT_EQ(session.thread_state(), ThreadState::kConnecting);
  EXPECT_EQ(session.StartConnect(), 0);
  EXPECT_EQ(session.StartWork(), 0);
  blocked.entered.promise.get_future().wait();
  // Asked again now that the worker is known to sit in its write, since the earlier refusals may
  // have come before it ran.
  EXPECT_EQ(session.StartConnect(), 0);

  session.RequestCancel();
  blocked.Release();
  const auto done = recorder.WaitForResult(RunKind::kConnect);
  ASSERT_TRUE(done);
  // A refused start must not post a result of its own.
  EXPECT_EQ(recorder.ResultCount(RunKind::kConnect), 1);
  EXPECT_TRUE(session.WaitForWorker(kCloseWaitMs));
  EXPECT_EQ(session.StartConnect(), 1);  // Idle again: a new start is taken
  // The line is no longer blocked for this second worker, so the cancel is what cuts its attempts
  // short.
  session.RequestCancel();
}

TEST_F(WorkerTest, ACancelRightAfterTheStartIsNotLost) {
  // The worker cannot get past its first write before the cancel is set.
  BlockedLine blocked{session.link};
  WorkerGuard guard{session};
  session.RequestCancel();  // left over from an earlier run: cleared by the start

  ASSERT_EQ(session.StartConnect(), 1);
  // The start has to clear the flag before it returns. If the worker cleared it later, it could
  // wipe out the cancel requested on the next line.
  EXPECT_FALSE(session.cancel_requested());
  session.RequestCancel();
  blocked.Release();
  const auto done = recorder.WaitForResult(RunKind::kConnect);

  ASSERT_TRUE(done);
  EXPECT_FALSE(done->ok());
  EXPECT_TRUE(done->cancelled);
  EXPECT_TRUE(recorder.HasText("User canceled the operate\r\n"));
  // The flag outlives the run it stopped; the next start clears it.
  EXPECT_TRUE(session.cancel_requested());
}

// With a wait of zero, true can only mean that no worker is running, not that one ended in time.
TEST_F(WorkerTest, WaitingWithoutAWorkerReturnsAtOnce) { EXPECT_TRUE(session.WaitForWorker(0)); }

TEST_F(WorkerTest, ShutdownWithoutAWorkerSavesTheSettings) {
  settings_set_path(folder.File("Upgrade.ini"));
  session.mode = kModeDump;
  session.line.baud = 9600;

  EXPECT_TRUE(end_session(session, SettingsOnClose::kSave));

  // With no worker to stop, the close leaves the cancel flag alone.
  EXPECT_FALSE(session.cancel_requested());
  const auto saved = read_file(folder.File("Upgrade.ini"));
  EXPECT_NE(std::string(saved.begin(), saved.end()).find("Baud=9600"), std::string::npos);
}

TEST_F(WorkerTest, ShutdownCancelsARunningWorkerAndWaitsForIt) {
  settings_set_path(folder.File("Upgrade.ini"));
  BlockedLine blocked{session.link};
  WorkerGuard guard{session};
  session.mode = kModeDump;
  ASSERT_EQ(session.StartConnect(), 1);
  blocked.entered.promise.get_future().wait();

  // Needs its own thread: the shutdown waits for the worker, and the worker waits for the
  // Release() that this thread makes further down.
  auto shutdown = std::async(std::launch::async, [this] { return shutdown_session(session); });
  // The worker goes on only once the close has asked it to stop.
  for (int i = 0; i < 60000 && !session.cancel_requested(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(session.cancel_requested());
  blocked.Release();
  ASSERT_EQ(shutdown.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(shutdown.get());

  const auto events = recorder.Events();
  ASSERT_FALSE(events.empty());
  const auto* last = std::get_if<ResultEvent>(&events.back());
  ASSERT_NE(last, nullptr) << "the result comes last";
  EXPECT_EQ(last->run, RunKind::kConnect);
  EXPECT_TRUE(recorder.HasText("User canceled the operate\r\n"));
  // The settings are written although a run had to be cancelled.
  EXPECT_FALSE(read_file(folder.File("Upgrade.ini")).empty());
}

TEST_F(WorkerTest, AWorkerThatOutlivesTheWaitKeepsRunning) {
  settings_set_path(folder.File("Upgrade.ini"));
  BlockedLine blocked{session.link};
  WorkerGuard guard{session};
  ASSERT_EQ(session.StartConnect(), 1);
  blocked.entered.promise.get_future().wait();

  auto shutdown = std::async(std::launch::async, [this] { return shutdown_session(session); });
  // Time passes only when somebody moves it: the worker is blocked.
  for (int i = 0; i < 100000 && shutdown.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i) {
    blocked.line.clock.Advance(100);
  }
  // Tells a loop that ended because the shutdown returned from one that used up its passes.
  ASSERT_EQ(shutdown.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // False reports that the worker is still running. The state stays kConnecting, the cancel stays
  // pending and the settings are saved all the same.
  EXPECT_FALSE(shutdown.get());

  EXPECT_EQ(session.thread_state(), ThreadState::kConnecting);
  EXPECT_TRUE(session.cancel_requested());
  EXPECT_FALSE(read_file(folder.File("Upgrade.ini")).empty());
  EXPECT_EQ(recorder.ResultCount(RunKind::kConnect), 0);

  // The cancel from the shutdown is still set, so the late worker ends as cancelled.
  blocked.Release();
  ASSERT_TRUE(recorder.WaitForResult(RunKind::kConnect));
  EXPECT_TRUE(recorder.HasText("User canceled the operate\r\n"));
}

// A box_version of 0 stands for a box that reports none; only then does transfer_format2 decide
// the expected version.
struct FallbackCase {
  int transfer_format2;
  std::uint32_t box_version;
  std::uint32_t expected;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const FallbackCase& c, std::ostream* os) { *os << "TransferFormat2=" << c.transfer_format2 << " box 0x" << std::hex << c.box_version; }

class ConnectVersionTest : public SessionTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(ConnectVersionTest, ABoxWithoutVersionIsDrivenByTheSettingsChoice) {
  const FallbackCase& c = GetParam();
  const std::string ini = folder.File("Upgrade.ini");
  // The choice goes in through the ini file, so reading the settings is tested too. The path must
  // be set before start_session, and that must run before the connect.
  write_file(ini, [&] {
    const std::string text = "[Config]\nTransferFormat2=" + std::to_string(c.transfer_format2) + "\n";
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }());
  settings_set_path(ini);
  start_session(session);
  InProcessBox line(session.link, layout::box(c.box_version));
  WorkerGuard guard{session};

  ASSERT_EQ(session.StartConnect(), 1);
  const auto done = recorder.WaitForResult(RunKind::kConnect);

  ASSERT_TRUE(done);
  EXPECT_TRUE(done->ok());
  EXPECT_EQ(session.protocol_version, c.expected);
  // The session and the link each keep the version, and the two must agree.
  EXPECT_EQ(session.link.selected_protocol(), c.expected);
  std::vector<std::string> expected_lines = kConnectOpening;
  expected_lines.push_back("Get Client protocol version  & chunk");
  EXPECT_EQ(recorder.StatusLines(), expected_lines);
  EXPECT_EQ(static_cast<int>(session.chunk_list.count), layout::kCount);
  EXPECT_STREQ(session.boot_version, layout::kBootVersion);
}

// Without a reported version, 0 gives 0x10, while 1 and 7 both give 0x20. In the last two cases
// the setting 0 would give 0x10, but the reported 0x21 or 0x31 wins.
INSTANTIATE_TEST_SUITE_P(Settings, ConnectVersionTest,
                         ::testing::Values(FallbackCase{0, 0, 0x10}, FallbackCase{1, 0, 0x20},
                                           FallbackCase{7, 0, 0x20}, FallbackCase{0, 0x21, 0x21},
                                           FallbackCase{0, 0x31, 0x31}));

// A packet-generation box whose version reply holds `version`: it answers
// the handshake with the probe's complement, then speaks in packets.
class PacketBoxWithVersion {
 public:
  // Building packets_ first lets it install its own write handler, which is then wrapped: bytes go
  // to Handshake() until the box is synced and to the packet handler afterwards. The new handler
  // captures this, so the box must outlive any write to the line.
  PacketBoxWithVersion(ScriptedPeer& line, std::uint32_t version) : packets_(line) {
    using namespace protocol_test;
    packets_.on_packet = [version](PacketPeer& peer, const SentPacket& p) {
      if (p.Text() == "version\r") peer.Data(p, 0, be32(version));
      if (p.Text() == "chunk\r") peer.Data(p, 0, chunk_payload(3));
    };
    // Copied, because the next statement replaces on_write; a reference would make the wrapper
    // call itself.
    auto packet_input = line.on_write;
    line.on_write = [this, packet_input](ScriptedPeer& peer, const ScriptedPeer::Bytes& bytes) {
      if (synced_) {
        packet_input(peer, bytes);
      } else {
        Handshake(peer, bytes);
      }
    };
  }
  std::vector<std::string> Commands() const { return packets_.Commands(); }

 private:
  // Works in two phases. Writes are echoed until one ends in a carriage return; the next write is
  // taken as the whole probe and answered with each byte's complement, such as 0xCE for 0x31. A
  // write must not be empty, as its last byte is read.
  void Handshake(ScriptedPeer& peer, const ScriptedPeer::Bytes& bytes) {
    if (!command_done_) {
      peer.Queue(bytes);  // the command comes back as typed
      command_done_ = bytes.back() == '\r';
      return;
    }
    ScriptedPeer::Bytes complement;
    for (std::uint8_t b : bytes) complement.push_back(static_cast<std::uint8_t>(0xFF - b));
    peer.Queue(complement);
    synced_ = true;
  }

  protocol_test::PacketPeer packets_;
  bool command_done_ = false;
  bool synced_ = false;
};

// Only a raw-generation bootloader reports no version; a packet-generation
// box that does so stays in its generation, whatever the settings choose.
TEST_F(WorkerTest, APacketBoxReportingVersionZeroStaysInThePacketGeneration) {
  // For a raw box that reports no version these two settings select different dialects, so both
  // must leave a packet box unaffected.
  for (int transfer_format2 : {0, 1}) {
    SCOPED_TRACE("TransferFormat2=" + std::to_string(transfer_format2));
    SessionLine line{session.link};
    PacketBoxWithVersion box(line.peer, 0);
    WorkerGuard guard{session};
    session.transfer_format2 = transfer_format2;

    ASSERT_EQ(session.StartConnect(), 1);
    const auto done = recorder.WaitForResult(RunKind::kConnect);
    // The line and the box end with each pass, so the worker must be finished before the next one.
    ASSERT_TRUE(session.WaitForWorker(kCloseWaitMs));

    ASSERT_TRUE(done);
    EXPECT_TRUE(done->ok());
    EXPECT_EQ(box.Commands(), (std::vector<std::string>{"version\r", "chunk\r"}));
    // The reported 0 is not stored; the version falls back to the one the handshake established.
    EXPECT_EQ(session.protocol_version, kHandshakePacket);
    EXPECT_EQ(session.link.selected_protocol(), kHandshakePacket);
    EXPECT_EQ(session.chunk_list.count, 3u);
    // Otherwise the next pass could find this pass's result, and its protocol check could succeed
    // on the selection left in the link.
    recorder.Clear();
    stb_set_protocol(session.link, 0);
  }
}

TEST_F(WorkerTest, EveryConnectMarksTheChunksOfTheMask) {
  InProcessBox line(session.link, layout::box(0x31));
  WorkerGuard guard{session};
  Session* ctx = &session;
  // The middle id matches no chunk of the box and must mark nothing, without stopping the id after
  // it from being applied.
  ctx->chunk_mask = {kChunkIdUserDb, 0x12345678, kChunkIdMainCode};
  // Starting with every flag set shows that a connect also clears old marks, including those in
  // slots beyond the box's last chunk.
  std::fill(std::begin(ctx->chunk_masked), std::end(ctx->chunk_masked), true);

  ASSERT_NO_FATAL_FAILURE(connect(session, recorder));

  for (int i = 0; i < kChunkListCapacity; ++i) {
    EXPECT_EQ(ctx->chunk_masked[i], i == layout::kUserDb || i == layout::kMain) << i;
  }
}

// The burn's percentages after its Step event, in order.
std::vector<int> burn_progress(const std::vector<SessionEvent>& events) {
  std::vector<int> values;
  // Stays set once the burn step is seen, so percentages reported before it are left out.
  bool burning = false;
  for (const SessionEvent& event : events) {
    burning = burning || is_step(event, SessionStep::kBurn);
    const auto* progress = std::get_if<ProgressEvent>(&event);
    if (burning && progress) values.push_back(progress->percent);
  }
  return values;
}

class BurnProgressTest : public SessionTest, public ::testing::WithParamInterface<std::uint32_t> {};

// The box reports the KiB it has burnt of everything staged since the
// address, sent or moved; the percentages climb in its steps to 100.
TEST_P(BurnProgressTest, ClimbsWithTheBoxsReportsToTheEnd) {
  constexpr std::uint32_t kReportKib = 32;
  emu::BoxOptions options = layout::box(GetParam());
  options.burn_report_kib = kReportKib;
  InProcessBox line(session.link, options);
  WorkerGuard guard{session};
  ASSERT_NO_FATAL_FAILURE(connect(session, recorder));
  ASSERT_NO_FATAL_FAILURE(choose_firmware(session, folder.File("firmware.bin"), layout::chunks(2)));

  const ResultEvent done = run_work(session, recorder);
  EXPECT_TRUE(done.ok()) << done.text;

  const auto chain = emu::build_chain(layout::chunks(1));
  // Kept chunks count as well as sent ones, so the total is the sum of all the spans.
  std::uint32_t burnt = 0;
  for (int i = 0; i < layout::kCount; ++i) burnt += layout::span_of(chain, i);
  EXPECT_EQ(session.transfer_total, burnt);
  std::vector<int> expected;
  // Rounded up: a started KiB counts as a whole one, so the last report can stand for slightly
  // more than was burnt.
  const std::uint32_t total_kib = (burnt + 1023) / 1024;
  for (std::uint32_t kib = kReportKib;; kib += kReportKib) {
    const std::uint32_t reported = std::min(kib, total_kib);
    // KiB times 1024 times 100, over the bytes. The product needs 64 bits, as it passes 32 bits
    // from 41944 KiB. The cap handles the rounding: 1025 bytes are reported as 2 KiB, which would
    // give 199 percent.
    expected.push_back(static_cast<int>(std::min<std::uint64_t>(100, std::uint64_t{reported} * 102400 / burnt)));
    // The last step is cut to the total: 100 KiB would be reported as 32, 64, 96 and 100. That
    // report already yields 100 percent, so the list ends with 100 twice.
    if (reported == total_kib) break;
  }
  expected.push_back(100);  // the end of the burn
  EXPECT_EQ(burn_progress(recorder.Events()), expected);
}

// Test names must be unique within a suite, so another version below 0x30 would need a name other
// than Raw.
INSTANTIATE_TEST_SUITE_P(Generations, BurnProgressTest, ::testing::Values(0x21u, 0x31u),
                         [](const auto& info) { return info.param < 0x30 ? "Raw" : "Packet"; });

// A selection longer than the box's span would reach the box cut short.
TEST_F(WorkerTest, ASelectionLongerThanTheSpanSendsNothing) {
  InProcessBox line(session.link, layout::box(0x31));
  WorkerGuard guard{session};
  ASSERT_NO_FATAL_FAILURE(connect(session, recorder));
  ASSERT_NO_FATAL_FAILURE(choose_firmware(session, folder.File("firmware.bin"), layout::chunks(2)));
  // The connect has already made its handshake, so the later check compares with this count
  // instead of zero.
  const std::uint32_t handshakes = line.box.stats().handshakes;
  // Selections sit one slot higher than the chunks they belong to.
  FileSelection& main = session.selections[1 + layout::kMain];
  // One byte over the span is the shortest length to be refused: 0x40001 against 0x40000, as the
  // message shows. Only the recorded length changes, not the file.
  main.file_length = static_cast<std::int32_t>(chunk_flash_size(session.chunk_list.chunks[layout::kMain]) + 1);

  const ResultEvent done = run_work(session, recorder);

  EXPECT_FALSE(done.ok());
  EXPECT_EQ(done.code, kErrReadFileData);
  EXPECT_FALSE(done.cancelled);
  EXPECT_EQ(recorder.Texts(),
            (std::vector<std::string>{"Chunk in the file is larger than the box's chunk, it cannot be sent.\n Chunk "
                                      "0x01FE0100 \n File size: 0x00040001 \n Chunk size: 0x00040000\r\n",
                                      "Read file data error!\r\n"}));
  // The refusal comes before the box is contacted again, not merely before the transfer.
  EXPECT_EQ(line.box.stats().handshakes, handshakes);
  EXPECT_EQ(line.box.stats().transfers, 0u);
  EXPECT_EQ(line.box.stats().burns, 0u);
}

}  // namespace
