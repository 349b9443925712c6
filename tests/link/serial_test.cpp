// The plain port functions over a scripted stream, in virtual time.
#include "link/serial.h"

#include <gtest/gtest.h>

#include "link/timing_table.h"
#include "tests/support/scripted_peer.h"

namespace {

TEST(SerialOverStream, EchoedSendingFailsWithCode3WhenAWriteFails) {
  VirtualLine line;
  line.peer.fail_writes = 1;
  const std::uint8_t text[] = {'o', 'k'};
  EXPECT_EQ(stb_send_echoed(line.link, text, 2, 50), kErrSendData);
  EXPECT_TRUE(line.peer.written.empty());
  EXPECT_EQ(line.clock.TickMs(), 0u) << "no echo is waited for after a failed write";
}

// The delays sit on both sides of the 50 ms time-out: an echo after 49 ms is accepted, one after
// exactly 50 ms is already too late.
TEST(SerialOverStream, EchoArrivingWithinTheTimeOutIsAccepted) {
  struct Case {
    std::uint32_t echo_delay_ms;
    ErrorCode code;
  };
  for (const Case c : {Case{0, kOk}, Case{49, kOk}, Case{50, kErrReadData}, Case{200, kErrReadData}}) {
    VirtualLine line;
    line.peer.on_write = [&](ScriptedPeer& peer, const ScriptedPeer::Bytes& bytes) {
      peer.Queue(bytes, c.echo_delay_ms);
    };
    const std::uint8_t text[] = {'x'};
    EXPECT_EQ(stb_send_echoed(line.link, text, 1, 50), c.code) << c.echo_delay_ms;
  }
}

// Result 1 needs both sides to fail. When only the receive side fails, the single transmit purge
// decides and the result is 0.
TEST(SerialOverStream, PurgeFallsBackToTheTransmitSide) {
  struct Case {
    bool rx_fails;
    bool tx_fails;
    ErrorCode result;
    int tx_calls;
  };
  for (const Case c : {Case{false, false, 0, 0}, Case{true, false, 0, 1}, Case{true, true, 1, 1}}) {
    VirtualLine line;
    line.peer.purge_rx_fails = c.rx_fails;
    line.peer.purge_tx_fails = c.tx_fails;
    EXPECT_EQ(stb_purge(line.link), c.result);
    EXPECT_EQ(line.peer.purge_tx_calls, c.tx_calls) << "the transmit side is left alone when Rx succeeds";
  }
}

// The path and the port number need not exist, because the attached peer takes the place of the
// device. The stream is still the peer after closing, so closing does not detach it.
TEST(SerialOverStream, AttachedStreamStandsInForOpenAndClose) {
  VirtualLine line;
  EXPECT_EQ(stb_open_device(line.link, "/dev/no-such-serial-device", 115200, 2, 1), kOk);
  EXPECT_EQ(stb_open_port(line.link, 9999, 115200, 2, 1), kOk);
  EXPECT_EQ(stb_close_port(line.link), kOk);
  EXPECT_EQ(&stb_stream(line.link), &line.peer);
}

// Each link keeps its own stream, clock, line and counters: what one link
// does is invisible to another in the same process.
TEST(SerialOverStream, TwoLinksShareNothing) {
  VirtualLine slow;
  VirtualLine usual;
  ASSERT_EQ(stb_open_device(slow.link, "/dev/slow", 9600, 2, 1), kOk);
  ASSERT_EQ(stb_open_device(usual.link, "/dev/usual", 115200, 2, 1), kOk);
  // Both links ask for the same 1028 bytes, so only the line speed given at opening can make the
  // waits differ.
  EXPECT_GT(slow.link.WaitMs(timing::kPacketData, 1028), usual.link.WaitMs(timing::kPacketData, 1028));
  EXPECT_EQ(usual.link.WaitMs(timing::kPacketData, 1028), 1028u + 104u);

  // The 30 ms delay has to stay below the 50 ms time-out passed to stb_send_echoed, or the slow
  // link would fail instead of just taking longer.
  slow.peer.on_write = [](ScriptedPeer& peer, const ScriptedPeer::Bytes& bytes) { peer.Queue(bytes, 30); };
  usual.peer.on_write = [](ScriptedPeer& peer, const ScriptedPeer::Bytes& bytes) { peer.Queue(bytes); };
  const std::uint8_t text[] = {'a', 'b'};
  EXPECT_EQ(stb_send_echoed(slow.link, text, 2, 50), kOk);
  EXPECT_EQ(stb_send_echoed(usual.link, text, 2, 50), kOk);
  EXPECT_EQ(slow.peer.written, (ScriptedPeer::Bytes{'a', 'b'}));
  EXPECT_EQ(usual.peer.written, (ScriptedPeer::Bytes{'a', 'b'}));
  // The time-out applies to each character's echo, not to the whole text: 2 x 30 = 60 ms passes
  // here, more than the 50 ms allowed, and the sending still succeeds.
  EXPECT_EQ(slow.clock.TickMs(), 60u) << "two echoes, each 30 ms late, on the slow link's own clock";
  EXPECT_EQ(usual.clock.TickMs(), 0u) << "the other link's waits did not move this clock";

  slow.link.pkt_sequence = 7;
  EXPECT_EQ(usual.link.pkt_sequence, 0u);
  EXPECT_EQ(stb_close_port(slow.link), kOk);
  EXPECT_EQ(usual.link.timing().baud, 115200u);
}

}  // namespace
