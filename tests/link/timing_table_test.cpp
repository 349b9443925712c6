// The timing table: waits that cover bytes on the wire grow with the line's
// character time and the adapter's latency; thinking time does not; the
// usual values stay the floor.
#include "link/timing_table.h"

#include <gtest/gtest.h>

#include "link/com_port.h"
#include "link/serial.h"
#include "tests/support/scripted_peer.h"

namespace {

// The line the waits are reckoned for; the usual one unless a test sets another.
class TimingTableTest : public ::testing::Test {
 protected:
  void Line(std::uint32_t baud, std::uint32_t bits, std::uint32_t latency = 0) { line = {baud, bits, latency}; }
  LineTiming line;
};

TEST_F(TimingTableTest, CharacterSizeCountsStartParityAndStopBits) {
  struct Case {
    int parity;
    int stop_bits;
    std::uint32_t bits;
  };
  const Case cases[] = {{kParityNone, 1, 10}, {kParityEven, 1, 11}, {kParityOdd, 1, 11},
                        {kParityNone, 2, 11}, {kParitySpace, 0, 12}, {kParityMark, 2, 12}};
  for (const Case& c : cases) {
    EXPECT_EQ(line_bits_per_char(c.parity, c.stop_bits), c.bits) << c.parity << " " << c.stop_bits;
  }
}

TEST_F(TimingTableTest, WireTimeFollowsSpeedAndCharacterSize) {
  Line(9600, 11);
  EXPECT_EQ(line_wire_time_us(line, 1), 1146u);  // rounded up
  EXPECT_EQ(line_wire_time_ms(line, 1032), 1183u);
  Line(9600, 10);
  EXPECT_EQ(line_wire_time_ms(line, 1032), 1075u);
  Line(921600, 11);
  EXPECT_EQ(line_wire_time_us(line, 1079), 12879u);
}

TEST_F(TimingTableTest, UsualLineKeepsTheUsualWaits) {
  // 115200 8E1 on a native port.
  EXPECT_EQ(wait_ms(line, timing::kPacketData, 1028), 1028u + 104u);
  EXPECT_EQ(wait_ms(line, timing::kPacketData, 0), 104u);
  EXPECT_EQ(wait_ms(line, timing::kPacketHead), 300u);
  EXPECT_EQ(wait_ms(line, timing::kPacketDumpBlock), 2000u);
  EXPECT_EQ(wait_ms(line, timing::kPacketTransferBlock), 1500u);
  EXPECT_EQ(wait_ms(line, timing::kRawBlockRest), 2000u);
  EXPECT_EQ(wait_ms(line, timing::kRawEcho), 200u);
  EXPECT_EQ(wait_ms(line, timing::kPortWrite, 50), 150u);
}

TEST_F(TimingTableTest, SlowLineStretchesWaitsThatCoverBytes) {
  Line(9600, 11);
  // A 1028-byte block and its CRC take 1183 ms at 9600 8E1: the usual
  // n + 104 ms (1132 ms) would give up before the last byte.
  const std::uint32_t data = wait_ms(line, timing::kPacketData, 1028);
  EXPECT_GE(data, 2u * line_wire_time_ms(line, 1032));
  EXPECT_LT(data, 3u * line_wire_time_ms(line, 1032));
  EXPECT_GT(wait_ms(line, timing::kPacketDumpBlock), 2u * line_wire_time_ms(line, timing::kBlockPacketBytes));
  EXPECT_GT(wait_ms(line, timing::kPacketTransferBlock), 2u * line_wire_time_ms(line, timing::kBlockPacketBytes));
  EXPECT_GT(wait_ms(line, timing::kRawBlockRest), 2u * line_wire_time_ms(line, 1012));
  EXPECT_GT(wait_ms(line, timing::kPacketTagLetter), 2u * line_wire_time_ms(line, 1));
  // Thinking time does not scale, and short exchanges keep their floor.
  EXPECT_EQ(wait_ms(line, timing::kPacketBurnReport), 10000u);
  EXPECT_EQ(wait_ms(line, timing::kRawBurnReport), 30000u);
  EXPECT_EQ(wait_ms(line, timing::kPacketMoveReply), 10000u);
  EXPECT_EQ(wait_ms(line, timing::kPacketHead), 300u);
  EXPECT_EQ(wait_ms(line, timing::kRawEcho), 200u);
}

TEST_F(TimingTableTest, AdapterLatencyWidensTheTagLetterWaitOnly) {
  Line(115200, 11, 16);
  EXPECT_GE(wait_ms(line, timing::kPacketTagLetter), 16u + 1u);
  EXPECT_LT(wait_ms(line, timing::kPacketTagLetter), 16u + 10u);
  EXPECT_EQ(wait_ms(line, timing::kPacketBurnReport), 10000u);
  EXPECT_EQ(wait_ms(line, timing::kPacketData, 1028), 1132u);
  Line(115200, 11, 1);
  EXPECT_LT(wait_ms(line, timing::kPacketTagLetter), 16u);
}

// An attached stream that reports a USB adapter behind it.
class AdapterPeer : public ScriptedPeer {
 public:
  using ScriptedPeer::ScriptedPeer;
  std::uint32_t AdapterLatencyMs() const override { return 4; }
};

TEST_F(TimingTableTest, OpeningSetsTheLineAndClosingForgetsIt) {
  VirtualClock clock;
  AdapterPeer peer(clock);
  Link link;
  link.SetClock(&clock);
  stb_attach_stream(link, &peer);
  ASSERT_EQ(stb_open_port(link, 1, 19200, kParityNone, 2), kOk);
  const LineTiming opened = link.timing();
  EXPECT_EQ(opened.baud, 19200u);
  EXPECT_EQ(opened.bits_per_char, 11u);
  EXPECT_EQ(opened.adapter_latency_ms, 4u);
  EXPECT_EQ(link.WaitMs(timing::kPacketData, 1028), wait_ms(opened, timing::kPacketData, 1028));
  EXPECT_EQ(stb_close_port(link), kOk);
  EXPECT_EQ(link.timing().baud, LineTiming{}.baud);
  EXPECT_EQ(link.timing().adapter_latency_ms, 0u);
}

}  // namespace
