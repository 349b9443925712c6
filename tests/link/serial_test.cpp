// The plain port functions over a scripted stream, in virtual time.
#include "link/serial.h"

#include <gtest/gtest.h>

#include "tests/support/scripted_peer.h"

namespace {

TEST(SerialOverStream, EchoedSendingFailsWithCode3WhenAWriteFails) {
  VirtualLine line;
  line.peer.fail_writes = 1;
  const std::uint8_t text[] = {'o', 'k'};
  EXPECT_EQ(stb_send_echoed(text, 2, 50), kErrSendData);
  EXPECT_TRUE(line.peer.written.empty());
  EXPECT_EQ(line.clock.TickMs(), 0u) << "no echo is waited for after a failed write";
}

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
    EXPECT_EQ(stb_send_echoed(text, 1, 50), c.code) << c.echo_delay_ms;
  }
}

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
    EXPECT_EQ(stb_purge(), c.result);
    EXPECT_EQ(line.peer.purge_tx_calls, c.tx_calls) << "the transmit side is left alone when Rx succeeds";
  }
}

TEST(SerialOverStream, AttachedStreamStandsInForOpenAndClose) {
  VirtualLine line;
  EXPECT_EQ(stb_open_device("/dev/no-such-serial-device", 115200, 2, 1), kOk);
  EXPECT_EQ(stb_open_port(9999, 115200, 2, 1), kOk);
  EXPECT_EQ(stb_close_port(), kOk);
  EXPECT_EQ(&stb_stream(), &line.peer);
}

}  // namespace
