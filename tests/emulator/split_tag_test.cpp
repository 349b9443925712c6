// A packet whose tag a USB adapter splits: the box's adapter model hands the
// tool a full USB packet ending inside the tag, and the rest a latency timer
// later. The tool is not told the latency (as behind an adapter the system
// does not know, or a network port server), and the packet must still come.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "emulator/box_context.h"
#include "link/byte_stream.h"
#include "link/clock.h"
#include "link/crc32.h"
#include "link/link.h"
#include "link/packet.h"

namespace {

using emu::detail::kNanosPerMs;
using emu::detail::Nanos;
using emu::detail::OutputLine;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kLatencyMs = 16;
constexpr Nanos kByteTime = 95486;  // 115200 baud, 11 bits a byte

// The tool's end of a line behind the adapter model, in virtual time; it
// reports no adapter.
class AdapterLine : public ByteStream {
 public:
  AdapterLine(VirtualClock& clock, std::uint32_t usb_packet_bytes)
      : clock_(clock), line_(kByteTime, usb_packet_bytes, kLatencyMs * kNanosPerMs) {}
  void Send(const Bytes& bytes) { line_.Send(bytes, Now()); }
  int BytesWaiting() override { return static_cast<int>(line_.Available(Now())); }
  int Read(std::uint8_t* buffer, int max) override {
    return static_cast<int>(line_.Take(buffer, static_cast<std::size_t>(max), Now()));
  }
  int Write(const std::uint8_t*, int count) override { return count; }
  bool PurgeRx() override { return true; }
  bool PurgeTx() override { return true; }
  // Wakes when the adapter hands the next bytes over, never past the time-out.
  void WaitForMore(int, std::uint32_t timeout_ms, Clock& clock) override {
    if (timeout_ms == 0) return;
    std::uint32_t step = timeout_ms;
    if (const auto due = line_.NextDue(); due && *due > Now()) {
      step = std::min<std::uint32_t>(timeout_ms, static_cast<std::uint32_t>((*due - Now() + kNanosPerMs - 1) / kNanosPerMs));
    } else if (due) {
      step = 1;
    }
    clock.SleepMs(std::max<std::uint32_t>(step, 1));
  }

 private:
  Nanos Now() const { return Nanos{clock_.TickMs()} * kNanosPerMs; }
  VirtualClock& clock_;
  OutputLine line_;
};

Bytes status_packet(std::uint32_t value) {
  StbPacket packet;
  packet.kind = PKT_STATUS;
  packet.sequence = 9;
  packet.length = 5;
  write_be32(packet.data + 1, value);
  Bytes out(kPacketHeaderSize);
  pkt_build_header(packet, out.data());
  out.insert(out.end(), packet.data, packet.data + 5);
  std::uint8_t crc[4];
  write_be32(crc, crc32_of(packet.data, 5));
  out.insert(out.end(), crc, crc + 4);
  return out;
}

TEST(SplitTag, PacketSplitByTheAdapterModelAtEveryPositionArrivesWithoutTheLatencyKnown) {
  const Bytes packet = status_packet(0x1234);
  // Bytes before the packet in its first USB packet: enough that the rest of
  // the packet never fills a USB packet of its own.
  constexpr std::size_t kNoise = 30;
  for (std::size_t split = 1; split < packet.size(); ++split) {
    SCOPED_TRACE(split);
    VirtualClock clock(1000);
    // The first USB packet ends `split` bytes into the packet; the rest is
    // shorter than a USB packet and waits for the latency timer.
    AdapterLine line(clock, static_cast<std::uint32_t>(kNoise + split));
    Link link;
    link.SetClock(&clock);
    link.Attach(&line);
    Bytes sent(kNoise, 0x00);
    sent.insert(sent.end(), packet.begin(), packet.end());
    line.Send(sent);
    StbPacket received;
    const std::uint32_t start = clock.TickMs();
    ASSERT_EQ(pkt_receive(link, received, 1000), kOk);
    EXPECT_EQ(read_be32(received.data + 1), 0x1234u);
    // The rest came a latency timer after the first part: the receive waited for it.
    EXPECT_GE(clock.TickMs() - start, kLatencyMs);
    EXPECT_EQ(line.BytesWaiting(), 0);
    link.Attach(nullptr);
    link.SetClock(nullptr);
  }
}

}  // namespace
