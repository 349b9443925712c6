// The timing table: waits that cover bytes on the wire grow with the line's
// character time and the adapter's latency; thinking time does not; the
// usual values stay the floor.
#include "link/timing_table.h"

#include <gtest/gtest.h>

#include "link/com_port.h"
#include "link/serial.h"
#include "tests/support/scripted_peer.h"

namespace {

// Puts the usual line back after each test.
class TimingTableTest : public ::testing::Test {
 protected:
  ~TimingTableTest() override { line_timing_set(LineTiming{}); }
  void Line(std::uint32_t baud, std::uint32_t bits, std::uint32_t latency = 0) {
    line_timing_set({baud, bits, latency});
  }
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
  EXPECT_EQ(line_wire_time_us(1), 1146u);  // rounded up
  EXPECT_EQ(line_wire_time_ms(1032), 1183u);
  Line(9600, 10);
  EXPECT_EQ(line_wire_time_ms(1032), 1075u);
  Line(921600, 11);
  EXPECT_EQ(line_wire_time_us(1079), 12879u);
}

TEST_F(TimingTableTest, UsualLineKeepsTheUsualWaits) {
  // 115200 8E1 on a native port.
  EXPECT_EQ(wait_ms(timing::kPacketData, 1028), 1028u + 104u);
  EXPECT_EQ(wait_ms(timing::kPacketData, 0), 104u);
  EXPECT_EQ(wait_ms(timing::kPacketHead), 300u);
  EXPECT_EQ(wait_ms(timing::kPacketDumpBlock), 2000u);
  EXPECT_EQ(wait_ms(timing::kPacketTransferBlock), 1500u);
  EXPECT_EQ(wait_ms(timing::kRawBlockRest), 2000u);
  EXPECT_EQ(wait_ms(timing::kRawEcho), 200u);
  EXPECT_EQ(wait_ms(timing::kPortWrite, 50), 150u);
}

TEST_F(TimingTableTest, SlowLineStretchesWaitsThatCoverBytes) {
  Line(9600, 11);
  // A 1028-byte block and its CRC take 1183 ms at 9600 8E1: the usual
  // n + 104 ms (1132 ms) would give up before the last byte.
  const std::uint32_t data = wait_ms(timing::kPacketData, 1028);
  EXPECT_GE(data, 2u * line_wire_time_ms(1032));
  EXPECT_LT(data, 3u * line_wire_time_ms(1032));
  EXPECT_GT(wait_ms(timing::kPacketDumpBlock), 2u * line_wire_time_ms(timing::kBlockPacketBytes));
  EXPECT_GT(wait_ms(timing::kPacketTransferBlock), 2u * line_wire_time_ms(timing::kBlockPacketBytes));
  EXPECT_GT(wait_ms(timing::kRawBlockRest), 2u * line_wire_time_ms(1012));
  EXPECT_GT(wait_ms(timing::kPacketTagLetter), 2u * line_wire_time_ms(1));
  // Thinking time does not scale, and short exchanges keep their floor.
  EXPECT_EQ(wait_ms(timing::kPacketBurnReport), 10000u);
  EXPECT_EQ(wait_ms(timing::kRawBurnReport), 30000u);
  EXPECT_EQ(wait_ms(timing::kPacketMoveReply), 10000u);
  EXPECT_EQ(wait_ms(timing::kPacketHead), 300u);
  EXPECT_EQ(wait_ms(timing::kRawEcho), 200u);
}

TEST_F(TimingTableTest, AdapterLatencyWidensTheTagLetterWaitOnly) {
  Line(115200, 11, 16);
  EXPECT_GE(wait_ms(timing::kPacketTagLetter), 16u + 1u);
  EXPECT_LT(wait_ms(timing::kPacketTagLetter), 16u + 10u);
  EXPECT_EQ(wait_ms(timing::kPacketBurnReport), 10000u);
  EXPECT_EQ(wait_ms(timing::kPacketData, 1028), 1132u);
  Line(115200, 11, 1);
  EXPECT_LT(wait_ms(timing::kPacketTagLetter), 16u);
}

// An attached stream that reports a USB adapter behind it.
class AdapterPeer : public ScriptedPeer {
 public:
  std::uint32_t AdapterLatencyMs() const override { return 4; }
};

TEST_F(TimingTableTest, OpeningSetsTheLineAndClosingForgetsIt) {
  AdapterPeer peer;
  stb_attach_stream(&peer);
  ASSERT_EQ(stb_open_port(1, 19200, kParityNone, 2), kOk);
  const LineTiming line = line_timing();
  EXPECT_EQ(line.baud, 19200u);
  EXPECT_EQ(line.bits_per_char, 11u);
  EXPECT_EQ(line.adapter_latency_ms, 4u);
  EXPECT_EQ(stb_close_port(), kOk);
  EXPECT_EQ(line_timing().baud, LineTiming{}.baud);
  EXPECT_EQ(line_timing().adapter_latency_ms, 0u);
  stb_attach_stream(nullptr);
}

}  // namespace
