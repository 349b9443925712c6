// The tool's protocol layer against the virtual box in-process, in virtual
// time: the same runs as over the pseudo-terminal, with heavier faults (each
// costs the tool only virtual time-outs), a paced line, and the failures the
// box reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/virtual_box.h"
#include "link/clock.h"
#include "link/com_port.h"
#include "tests/emulator/tool_flow.h"
#include "tests/support/in_process_box.h"

namespace {

using namespace box_test;

ImageShape shape(bool incompressible = false) {
  ImageShape s;
  s.flash_size = 0x80000;
  // Entry 1, the 64 KiB span, is the main code that the flow transfers; the other four chunks are
  // moved. Together they take 136 of the 512 KiB of flash.
  s.spans_kib = {16, 64, 32, 16, 8};
  s.incompressible = incompressible;
  // The main code then fills its span completely, leaving no unused tail that would compress well.
  if (incompressible) s.used_percent = 100;
  return s;
}

// One row of the table. The session default matters just for versions below 0x21, which report no
// version of their own; for the others the flow selects what the box reported.
struct StreamCase {
  const char* name;
  std::uint32_t version;
  std::uint32_t session_default;
  bool incompressible;
  std::uint32_t line_baud;
  emu::FaultOptions faults;
};

// GoogleTest finds this overload by the argument's type and prints the name in its messages
// instead of the bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// Three in ten blocks fail in each direction of the raw protocol, so a run of many blocks has to
// go through the retries.
emu::FaultOptions raw_errors(std::uint32_t seed) {
  emu::FaultOptions faults;
  faults.seed = seed;
  faults.raw_block_error_rate = 0.3;
  faults.raw_dump_block_corrupt_rate = 0.3;
  return faults;
}

// The byte rates look small but apply to each byte: over a block of 1024 bytes, 0.00005 comes to
// about 0.05, much the same as the rate for whole packets.
emu::FaultOptions packet_losses(std::uint32_t seed) {
  emu::FaultOptions faults;
  faults.seed = seed;
  faults.corrupt_packet_rate = 0.05;
  faults.drop_packet_rate = 0.05;
  faults.corrupt_byte_rate = 0.00005;
  faults.drop_byte_rate = 0.00005;
  return faults;
}

// Longer than the tool's wait for an echo: echoes must not be delayed.
emu::FaultOptions slow_replies() {
  emu::FaultOptions faults;
  faults.reply_delay_ms = 300;
  return faults;
}

class StreamEndToEnd : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamEndToEnd, FlashArrivesIntact) {
  const StreamCase c = GetParam();
  const SmallImage image = small_image(1, shape());
  // The update has the same spans as the image in the box, so its main code fits the place of the
  // old one; what may differ is how well it compresses.
  const SmallImage update = small_image(2, shape(c.incompressible));
  emu::BoxOptions options = box_options(c.version, image);
  options.line_baud = c.line_baud;
  options.burn_report_kib = 16;
  options.faults = c.faults;
  InProcessBox line(options);

  FlowPlan flow;
  flow.box_version = c.version;
  flow.session_default = c.session_default;
  // An ASSERT inside a helper returns from the helper alone; this wrapper ends the test as well,
  // so that no later step runs on a failed connection.
  ASSERT_NO_FATAL_FAILURE(connect_and_read_chunks(line.link, flow, image));
  ASSERT_NO_FATAL_FAILURE(upgrade_and_read_back(line.link, line.box, image, update.Chunk(1)));

  const emu::BoxStats& stats = line.box.stats();
  // The counts hold for the faulty cases too: a block that is sent again must not show up as a
  // second transfer.
  EXPECT_EQ(stats.transfers, 1u);
  // Five chunks less the main code, which is transferred.
  EXPECT_EQ(stats.moves, 4u);
  EXPECT_EQ(stats.burns, 1u);
  EXPECT_EQ(stats.reboots, 1u);
  // Compression needs both a packet box and data that shrinks: packet30_losses expects 1, while
  // packet30_plain_losses and the raw cases expect 0.
  EXPECT_EQ(stats.compressed_transfers, c.version >= 0x30 && !c.incompressible ? 1u : 0u);
  // Slow replies and a paced line are not injected faults, so those cases must end with a count of
  // zero.
  const bool faulty = c.faults.raw_block_error_rate > 0 || c.faults.corrupt_packet_rate > 0;
  EXPECT_EQ(stats.faults_injected > 0, faulty);
}

// raw10_stream_dump alone has a session default of 0x10: the box reports no version, and the flow
// would otherwise select 0x20. The last argument turns each name into a test name, so names must
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Generations, StreamEndToEnd,
    ::testing::Values(StreamCase{"raw00", 0x00, 0x20, false, 0, {}},
                      StreamCase{"raw10_stream_dump", 0x10, 0x10, false, 0, {}},
                      StreamCase{"raw20_errors", 0x20, 0x20, false, 0, raw_errors(3)},
                      StreamCase{"raw21_errors", 0x21, 0x20, false, 0, raw_errors(4)},
                      StreamCase{"raw21_paced", 0x21, 0x20, false, 115200, {}},
                      StreamCase{"raw21_slow_replies", 0x21, 0x20, false, 0, slow_replies()},
                      StreamCase{"packet30_losses", 0x30, 0x20, false, 0, packet_losses(5)},
                      StreamCase{"packet30_plain_losses", 0x30, 0x20, true, 0, packet_losses(6)},
                      StreamCase{"packet31_losses", 0x31, 0x20, false, 0, packet_losses(7)},
                      StreamCase{"packet31_slow_replies", 0x31, 0x20, false, 0, slow_replies()},
                      StreamCase{"packet31_paced", 0x31, 0x20, false, 115200, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Slow lines and USB adapters: every wait that covers bytes on the wire
// follows the line the tool opened, so nothing is retried, nothing is lost.

struct LineCase {
  const char* name;
  std::uint32_t version;
  std::uint32_t baud;
  std::uint32_t usb_packet_bytes;  // 0: native UART
  std::uint32_t usb_latency_ms;
  // false: the tool's end reports no adapter, as a network port server or
  // an adapter the system does not know would; its waits cannot allow for
  // the latency.
  bool latency_known = true;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// The box's end of the line with the adapter's latency kept from the tool.
class LatencyHidden : public ByteStream {
 public:
  // Keeps a reference and owns nothing, so the wrapped stream must outlive this object.
  explicit LatencyHidden(ByteStream& inner) : inner_(inner) {}
  int BytesWaiting() override { return inner_.BytesWaiting(); }
  int Read(std::uint8_t* buffer, int max) override { return inner_.Read(buffer, max); }
  int Write(const std::uint8_t* bytes, int count) override { return inner_.Write(bytes, count); }
  bool PurgeRx() override { return inner_.PurgeRx(); }
  bool PurgeTx() override { return inner_.PurgeTx(); }
  // The wait is still the inner stream's, so bytes arrive exactly as late as the adapter makes
  // them; just the figure reported below is changed.
  void WaitForMore(int missing, std::uint32_t timeout_ms, Clock& clock) override {
    inner_.WaitForMore(missing, timeout_ms, clock);
  }
  // Zero stands for no adapter, so the link has no latency to add to its waits.
  std::uint32_t AdapterLatencyMs() const override { return 0; }

 private:
  ByteStream& inner_;
};

class LineEndToEnd : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineEndToEnd, UpgradeAndDumpWithoutARetry) {
  const LineCase c = GetParam();
  const SmallImage image = small_image(1);
  // A small update keeps the slow lines bearable: at 9600 baud and 11 bits a byte, 1 KiB takes
  // about 1.17 s of virtual time. Being incompressible, it is not shortened for packet boxes.
  const SmallImage update = small_image(2, ImageShape{0x4000, {1, 4, 2, 1, 1}, 75, true});
  emu::BoxOptions options = box_options(c.version, image);
  options.line_baud = c.baud;
  // A start bit, eight data bits, the parity bit and one stop bit, matching the 8E1 port opened
  // below.
  options.bits_per_byte = 11;
  options.usb_packet_bytes = c.usb_packet_bytes;
  options.usb_latency_ms = c.usb_latency_ms;
  InProcessBox line(options);
  LatencyHidden hidden(line.stream);
  // Replaces the stream the link was using, and has to come before the port is opened and the
  // first wait is worked out.
  if (!c.latency_known) line.link.Attach(&hidden);
  // Every message the protocol layer logs (retries, link errors, warnings).
  std::vector<std::string> logged;
  // Installed before the port is opened, so a message logged while opening fails the test too.
  stb_set_log_callback(line.link, [&logged](unsigned, const char* text) { logged.push_back(text); });
  // The tool opens its end as 8E1 at the same speed.
  ASSERT_EQ(stb_open_port(line.link, 1, static_cast<int>(c.baud), kParityEven, 1), kOk);

  FlowPlan flow;
  flow.box_version = c.version;
  // A box that reports no version dumps as a stream only when told 1.0.
  flow.session_default = c.version < 0x20 ? c.version : 0x20;
  ASSERT_NO_FATAL_FAILURE(connect_and_read_chunks(line.link, flow, image));
  ASSERT_NO_FATAL_FAILURE(upgrade_and_read_back(line.link, line.box, image, update.Chunk(1)));
  // The box's own count and the tool's log are checked separately: one catches repeated commands,
  // the other catches trouble the tool noticed and got over.
  EXPECT_EQ(line.box.stats().command_retries, 0u);
  EXPECT_EQ(line.box.stats().burns, 1u);
  // The streamed text is evaluated on failure alone, when the list has at least one entry, so
  // front() is never called on an empty list.
  EXPECT_TRUE(logged.empty()) << logged.front();
}

// At 115200 baud 62 bytes take about 5.9 ms, less than the 16 ms timer, so the short tail of a
// reply is what comes late. At 9600 baud they take about 71 ms, and the timer runs out before a
// USB packet fills.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineEndToEnd,
    ::testing::Values(LineCase{"raw21_9600", 0x21, 9600, 0, 0}, LineCase{"raw21_19200", 0x21, 19200, 0, 0},
                      LineCase{"raw21_57600", 0x21, 57600, 0, 0}, LineCase{"raw10_9600", 0x10, 9600, 0, 0},
                      LineCase{"packet31_9600", 0x31, 9600, 0, 0}, LineCase{"packet31_19200", 0x31, 19200, 0, 0},
                      LineCase{"packet30_57600", 0x30, 57600, 0, 0},
                      LineCase{"raw21_adapter_62_16ms", 0x21, 115200, 62, 16},
                      LineCase{"raw21_adapter_32_4ms", 0x21, 115200, 32, 4},
                      LineCase{"packet31_adapter_62_16ms", 0x31, 115200, 62, 16},
                      LineCase{"packet31_adapter_32_4ms", 0x31, 115200, 32, 4},
                      LineCase{"packet30_adapter_9600_62_16ms", 0x30, 9600, 62, 16},
                      LineCase{"raw21_adapter_62_16ms_unknown", 0x21, 115200, 62, 16, false},
                      LineCase{"packet31_adapter_62_16ms_unknown", 0x31, 115200, 62, 16, false},
                      LineCase{"packet30_adapter_62_16ms_unknown", 0x30, 115200, 62, 16, false},
                      LineCase{"packet31_adapter_9600_62_16ms_unknown", 0x31, 9600, 62, 16, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures the box reports reach the tool as their codes.

struct FailureCase {
  const char* name;
  std::uint32_t version;
  emu::FaultOptions faults;
  // Compared just when the move succeeds; the rows with a refused move put kOk here as a filler.
  ErrorCode burn_result;
  ErrorCode move_result;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

emu::FaultOptions failing_burn() {
  emu::FaultOptions faults;
  faults.burn_fails = true;
  return faults;
}

// The box answers each move with this code, while the address command before it still succeeds.
emu::FaultOptions refused_moves(std::uint32_t code) {
  emu::FaultOptions faults;
  faults.status1_command = "move";
  faults.status1_code = code;
  return faults;
}

class ReportedFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReportedFailures, ReachTheToolAsTheirCodes) {
  const FailureCase c = GetParam();
  const SmallImage image = small_image(1);
  emu::BoxOptions options = box_options(c.version, image);
  options.faults = c.faults;
  InProcessBox line(options);
  FlowPlan flow;
  flow.box_version = c.version;
  ASSERT_NO_FATAL_FAILURE(connect_and_read_chunks(line.link, flow, image));
  ASSERT_EQ(stb_set_address(line.link, 0), kOk);
  // The bootloader is the first chunk, so its span is also the offset at which the next one
  // starts.
  EXPECT_EQ(stb_move_chunk(line.link, kChunkIdBootloader, image.Span(0)), c.move_result);
  // With the move refused nothing is staged, so there is nothing to burn.
  if (c.move_result == kOk) {
    ProgressRecord burn;
    // The bootloader is the one chunk staged, so its span is the whole size given to the burn.
    EXPECT_EQ(stb_burn(line.link, static_cast<int>(image.Span(0)), burn.callback()), c.burn_result);
  }
  // Holds for every row: a move only stages, and a burn that reports failure must leave the old
  // contents in place.
  EXPECT_EQ(line.box.flash(), image.Flash());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ReportedFailures,
    ::testing::Values(FailureCase{"raw_burn", 0x21, failing_burn(), kErrBurn, kOk},
                      FailureCase{"packet_burn", 0x30, failing_burn(), kErrBurn, kOk},
                      FailureCase{"packet_move_not_found", 0x31, refused_moves(kStbChunkNotFound), kOk,
                                  kStbChunkNotFound},
                      // A code below 0x10000 is tried five times, then returned.
                      FailureCase{"packet_move_retried", 0x30, refused_moves(kErrCommandNotRecognised), kOk,
                                  kErrCommandNotRecognised}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SilentBox, HandshakeGivesUpAfterItsAttempts) {
  emu::BoxOptions options = box_options(0x30, small_image(1));
  options.faults.silent = true;
  InProcessBox line(options);
  std::uint32_t version = 0;
  // never_cancel returns 0 each time, so the handshake ends by running out of attempts and not by
  // being cancelled.
  EXPECT_EQ(stb_sync(line.link, &version, nullptr, never_cancel), kErrNoTarget);
  // Every attempt ends at the first unanswered character and a line end.
  EXPECT_EQ(line.box.stats().bytes_received, 200u * 2);
  EXPECT_EQ(line.box.stats().handshakes, 0u);
}

}  // namespace
