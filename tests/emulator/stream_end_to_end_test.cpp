// The tool's protocol layer against the virtual box in-process, in virtual
// time: the same runs as over the pseudo-terminal, with heavier faults (each
// costs the tool only virtual time-outs), a paced line, and the failures the
// box reports.
#include <gtest/gtest.h>

#include "emulator/virtual_box.h"
#include "link/clock.h"
#include "tests/emulator/tool_flow.h"

namespace {

using namespace box_test;

// The box in the port's place and a virtual clock for the length of a test.
class InProcessLine {
 public:
  explicit InProcessLine(emu::BoxOptions options) : box(std::move(options)), stream(box) {
    stb_attach_stream(&stream);
  }
  ~InProcessLine() { stb_attach_stream(nullptr); }
  InProcessLine(const InProcessLine&) = delete;
  InProcessLine& operator=(const InProcessLine&) = delete;

  VirtualClock clock{1000};
  emu::VirtualBox box;

 private:
  ScopedClock scoped_{clock};
  emu::BoxStream stream;
};

ImageShape shape(bool incompressible = false) {
  ImageShape s;
  s.flash_size = 0x80000;
  s.spans_kib = {16, 64, 32, 16, 8};
  s.incompressible = incompressible;
  if (incompressible) s.used_percent = 100;
  return s;
}

struct StreamCase {
  const char* name;
  std::uint32_t version;
  std::uint32_t session_default;
  bool incompressible;
  std::uint32_t line_baud;
  emu::FaultOptions faults;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

emu::FaultOptions raw_errors(std::uint32_t seed) {
  emu::FaultOptions faults;
  faults.seed = seed;
  faults.raw_block_error_rate = 0.3;
  faults.raw_dump_block_corrupt_rate = 0.3;
  return faults;
}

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
  const SmallImage update = small_image(2, shape(c.incompressible));
  emu::BoxOptions options = box_options(c.version, image);
  options.line_baud = c.line_baud;
  options.burn_report_kib = 16;
  options.faults = c.faults;
  InProcessLine line(options);

  FlowPlan flow;
  flow.box_version = c.version;
  flow.session_default = c.session_default;
  ASSERT_NO_FATAL_FAILURE(connect_and_read_chunks(flow, image));
  ASSERT_NO_FATAL_FAILURE(upgrade_main_code(image, update.Chunk(1)));
  const Bytes expected = flash_after_upgrade(image, update.Chunk(1));
  EXPECT_EQ(line.box.flash(), expected);
  EXPECT_EQ(dump_flash(), expected);
  EXPECT_EQ(stb_reboot(), kOk);

  const emu::BoxStats& stats = line.box.stats();
  EXPECT_EQ(stats.transfers, 1u);
  EXPECT_EQ(stats.moves, 4u);
  EXPECT_EQ(stats.burns, 1u);
  EXPECT_EQ(stats.reboots, 1u);
  EXPECT_EQ(stats.compressed_transfers, c.version >= 0x30 && !c.incompressible ? 1u : 0u);
  const bool faulty = c.faults.raw_block_error_rate > 0 || c.faults.corrupt_packet_rate > 0;
  EXPECT_EQ(stats.faults_injected > 0, faulty);
}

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
// Failures the box reports reach the tool as their codes.

struct FailureCase {
  const char* name;
  std::uint32_t version;
  emu::FaultOptions faults;
  ErrorCode burn_result;
  ErrorCode move_result;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

emu::FaultOptions failing_burn() {
  emu::FaultOptions faults;
  faults.burn_fails = true;
  return faults;
}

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
  InProcessLine line(options);
  FlowPlan flow;
  flow.box_version = c.version;
  ASSERT_NO_FATAL_FAILURE(connect_and_read_chunks(flow, image));
  ASSERT_EQ(stb_set_address(0), kOk);
  EXPECT_EQ(stb_move_chunk(kChunkIdBootloader, image.Span(0)), c.move_result);
  if (c.move_result == kOk) {
    EXPECT_EQ(stb_burn(static_cast<int>(image.Span(0)), record_progress), c.burn_result);
  }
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
  InProcessLine line(options);
  std::uint32_t version = 0;
  EXPECT_EQ(stb_sync(&version, nullptr, never_cancel), kErrNoTarget);
  // Every attempt ends at the first unanswered character and a line end.
  EXPECT_EQ(line.box.stats().bytes_received, 200u * 2);
  EXPECT_EQ(line.box.stats().handshakes, 0u);
}

}  // namespace
