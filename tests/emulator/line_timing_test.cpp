// Time on the virtual line: pacing in both directions, purges that keep
// bytes still on their way, delayed replies, the wrapping millisecond tick,
// the in-process stream, and the seeded faults with their scope and limit.
#include <gtest/gtest.h>

#include "link/clock.h"
#include "tests/emulator/box_harness.h"

namespace {

using namespace box_test;

constexpr std::uint64_t kStart = 5000000000ull;  // 5 s on the box's own clock
constexpr std::uint64_t kMs = 1000000;

emu::BoxOptions paced(std::uint32_t version) {
  emu::BoxOptions options = box_options(version, small_image(1));
  options.line_baud = 115200;
  options.bits_per_byte = 11;
  return options;
}

std::uint64_t byte_time(const emu::BoxOptions& options) {
  return std::uint64_t{options.bits_per_byte} * 1000000000ull / options.line_baud;
}

Bytes take_all(emu::VirtualBox& box, std::uint64_t now) {
  Bytes out(box.AvailableNs(now));
  out.resize(box.TakeNs(out.data(), out.size(), now));
  return out;
}

TEST(LineTiming, EchoesFollowTheInputAtLineRate) {
  const emu::BoxOptions options = paced(0x21);
  const std::uint64_t bt = byte_time(options);
  emu::VirtualBox box(options);
  const Bytes line = bytes_of("version -r\r");
  box.ReceiveNs(line.data(), line.size(), kStart);
  // Byte k is in at (k+1) byte times, its echo out one byte time later.
  for (std::size_t k = 0; k < line.size(); ++k) {
    EXPECT_EQ(box.AvailableNs(kStart + (k + 2) * bt - 1), k) << k;
    EXPECT_EQ(box.AvailableNs(kStart + (k + 2) * bt), k + 1) << k;
  }
  // The version block follows the echo without a gap, byte after byte.
  const std::size_t reply = 2 + 2 + 2 + 5 * 128 + 4;
  const std::uint64_t echo_done = kStart + (line.size() + 1) * bt;
  EXPECT_EQ(box.AvailableNs(echo_done + reply * bt - 1), line.size() + reply - 1);
  EXPECT_EQ(box.AvailableNs(echo_done + reply * bt), line.size() + reply);
  EXPECT_EQ(box.NextEventNs(), kStart + 2 * bt);
}

TEST(LineTiming, InputArrivingWhileTheLineIsBusyWaitsForIt) {
  const emu::BoxOptions options = paced(0x21);
  const std::uint64_t bt = byte_time(options);
  emu::VirtualBox box(options);
  const Bytes first = bytes_of("ab");
  box.ReceiveNs(first.data(), first.size(), kStart);
  // Sent before "ab" has gone through: it queues behind on the wire.
  box.ReceiveNs(first.data(), 1, kStart + bt / 2);
  EXPECT_EQ(box.AvailableNs(kStart + 4 * bt - 1), 2u);
  EXPECT_EQ(box.AvailableNs(kStart + 4 * bt), 3u);
}

TEST(LineTiming, PurgeDropsOnlyBytesAlreadyDue) {
  const emu::BoxOptions options = paced(0x21);
  const std::uint64_t bt = byte_time(options);
  emu::VirtualBox box(options);
  const Bytes line = bytes_of("version -r\r");
  box.ReceiveNs(line.data(), line.size(), kStart);
  const std::uint64_t end = kStart + 2000 * bt;
  emu::VirtualBox reference(options);
  reference.ReceiveNs(line.data(), line.size(), kStart);
  const Bytes whole = take_all(reference, end);

  const std::uint64_t middle = kStart + 300 * bt;
  const std::size_t due = box.AvailableNs(middle);
  ASSERT_GT(due, 0u);
  box.DropPendingOutputNs(middle);
  EXPECT_EQ(box.AvailableNs(middle), 0u);
  // What was still on its way arrives all the same.
  EXPECT_EQ(take_all(box, end), slice(whole, due, whole.size() - due));
}

TEST(LineTiming, DelayedRepliesComeLateButEchoesAtOnce) {
  emu::BoxOptions options = box_options(0x21, small_image(1));
  options.faults.reply_delay_ms = 70;
  emu::VirtualBox box(options);
  const Bytes line = bytes_of("address 0\r");
  box.ReceiveNs(line.data(), line.size(), kStart);
  EXPECT_EQ(take_all(box, kStart), line);
  EXPECT_EQ(box.AvailableNs(kStart + 70 * kMs - 1), 0u);
  EXPECT_EQ(take_all(box, kStart + 70 * kMs), bytes_of("O"));
}

TEST(LineTiming, DelayedPacketRepliesComeLate) {
  emu::BoxOptions options = box_options(0x30, small_image(1));
  options.faults.reply_delay_ms = 7;
  emu::VirtualBox box(options);
  const Bytes command = command_packet(1, "version\r");
  box.ReceiveNs(command.data(), command.size(), kStart);
  EXPECT_EQ(box.AvailableNs(kStart + 7 * kMs - 1), 0u);
  EXPECT_EQ(only_packet(take_all(box, kStart + 7 * kMs)).kind, PKT_DATA);
}

TEST(LineTiming, MillisecondTickMayWrap) {
  emu::BoxOptions options = box_options(0x30, small_image(1));
  options.faults.reply_delay_ms = 5;
  emu::VirtualBox box(options);
  const Bytes command = command_packet(1, "version\r");
  box.Receive(command.data(), command.size(), 0xFFFFFFFEu);
  EXPECT_EQ(box.Available(2), 0u);
  EXPECT_GT(box.Available(3), 0u);
  Bytes out(box.Available(3));
  out.resize(box.Take(out.data(), out.size(), 3));
  EXPECT_EQ(only_packet(out).kind, PKT_DATA);
}

TEST(LineTiming, BurnReportsAreTheNextEvent) {
  emu::BoxOptions options = box_options(0x21, small_image(1));
  options.burn_report_interval_ms = 3;
  emu::VirtualBox box(options);
  EXPECT_FALSE(box.NextEventNs().has_value());
  const Bytes commands = bytes_of("address 0\rmove " + std::to_string(kChunkIdBootloader) + " 0\rburn\r");
  box.ReceiveNs(commands.data(), commands.size(), kStart);
  take_all(box, kStart);
  EXPECT_EQ(box.NextEventNs(), kStart + 3 * kMs);
  box.TickNs(kStart + 3 * kMs);
  EXPECT_EQ(take_all(box, kStart + 3 * kMs), bytes_of("B0001\r\n"));
  EXPECT_EQ(box.NextEventNs(), kStart + 6 * kMs);
  box.TickNs(kStart + 6 * kMs);
  EXPECT_EQ(take_all(box, kStart + 6 * kMs), bytes_of("F"));
  EXPECT_FALSE(box.NextEventNs().has_value());
}

TEST(BoxStreamTest, ReadsFollowTheClockAndPurgeKeepsBytesInFlight) {
  VirtualClock clock(100);
  emu::BoxOptions options = box_options(0x20, small_image(1));
  options.line_baud = 11000;  // one byte a millisecond
  options.bits_per_byte = 11;
  emu::VirtualBox box(options);
  emu::BoxStream stream(box, clock);
  const Bytes line = bytes_of("comtest 4\r");
  ASSERT_EQ(stream.Write(line.data(), static_cast<int>(line.size())), static_cast<int>(line.size()));
  EXPECT_EQ(stream.BytesWaiting(), 0);
  clock.Advance(3);  // the first two echoes are due
  EXPECT_EQ(stream.BytesWaiting(), 2);
  std::uint8_t buffer[16] = {};
  EXPECT_EQ(stream.Read(buffer, 1), 1);
  EXPECT_EQ(buffer[0], 'c');
  clock.Advance(2);
  EXPECT_TRUE(stream.PurgeRx());
  EXPECT_EQ(stream.BytesWaiting(), 0);
  clock.Advance(20);
  // "comtest 4\r" is ten bytes: four were read or purged.
  ASSERT_EQ(stream.BytesWaiting(), 6);
  EXPECT_EQ(stream.Read(buffer, 16), 6);
  EXPECT_EQ(Bytes(buffer, buffer + 6), bytes_of("est 4\r"));
}

// ---------------------------------------------------------------------------
// A USB adapter between the line and the tool

emu::BoxOptions behind_adapter(std::uint32_t baud, std::uint32_t packet_bytes, std::uint32_t latency_ms) {
  emu::BoxOptions options = box_options(0x21, small_image(1));
  options.line_baud = baud;
  options.bits_per_byte = 11;
  options.usb_packet_bytes = packet_bytes;
  options.usb_latency_ms = latency_ms;
  return options;
}

struct Delivery {
  std::uint64_t at;
  std::size_t count;
};

// Everything the box sends for "version -r\r", packet by packet, each taken
// the moment the box says it is due, and checked not to be there any earlier.
std::vector<Delivery> deliveries(const emu::BoxOptions& options) {
  emu::VirtualBox box(options);
  const Bytes line = bytes_of("version -r\r");
  box.ReceiveNs(line.data(), line.size(), kStart);
  std::vector<Delivery> out;
  while (const std::optional<std::uint64_t> next = box.NextEventNs()) {
    EXPECT_EQ(box.AvailableNs(*next - 1), 0u) << "nothing before the adapter sends it";
    const Bytes got = take_all(box, *next);
    EXPECT_FALSE(got.empty());
    if (got.empty()) break;
    out.push_back({*next, got.size()});
  }
  return out;
}

std::size_t total_of(const std::vector<Delivery>& list) {
  std::size_t total = 0;
  for (const Delivery& d : list) total += d.count;
  return total;
}

TEST(AdapterModel, FullPacketsGoAtOnceAndTheTailWaitsForTheLatencyTimer) {
  const emu::BoxOptions options = behind_adapter(115200, 62, 16);
  const std::uint64_t bt = byte_time(options);
  const std::vector<Delivery> got = deliveries(options);
  const std::size_t reply = 11 + 2 + 2 + 2 + 5 * 128 + 4;  // echo, version, length, list, CRC
  ASSERT_EQ(total_of(got), reply);
  ASSERT_EQ(got.size(), reply / 62 + 1);
  // The echo keeps pace with the input (one byte time behind), then the
  // reply follows without a gap: byte i is on the wire at kStart + (i + 2) bt.
  for (std::size_t i = 0; i + 1 < got.size(); ++i) {
    EXPECT_EQ(got[i].count, 62u) << i;
    EXPECT_EQ(got[i].at, kStart + ((i + 1) * 62 + 1) * bt) << i;
  }
  const std::size_t tail_first = (got.size() - 1) * 62;
  EXPECT_EQ(got.back().count, reply - tail_first);
  EXPECT_EQ(got.back().at, kStart + (tail_first + 2) * bt + 16 * kMs);
}

TEST(AdapterModel, SlowLineFillsNoPacketBeforeTheTimerRunsOut) {
  // 11000 baud, 11 bits: one byte a millisecond, so every 16 ms timer ends a
  // packet of 17 bytes (the first and the 16 after it).
  const emu::BoxOptions options = behind_adapter(11000, 62, 16);
  const std::vector<Delivery> got = deliveries(options);
  ASSERT_GT(got.size(), 3u);
  for (std::size_t i = 0; i + 1 < got.size(); ++i) {
    EXPECT_EQ(got[i].count, 17u) << i;
    EXPECT_EQ(got[i].at, kStart + (2 + 17 * i + 16) * kMs) << i;
  }
  EXPECT_LE(got.back().count, 17u);
}

TEST(AdapterModel, PurgeLeavesBytesHeldInTheAdapter) {
  const emu::BoxOptions options = behind_adapter(11000, 62, 16);
  emu::VirtualBox box(options);
  const Bytes line = bytes_of("address 0\r");
  box.ReceiveNs(line.data(), line.size(), kStart);
  // Ten echoes and "O" are on the wire by 12 ms; the adapter holds them to 18 ms.
  box.DropPendingOutputNs(kStart + 17 * kMs);
  EXPECT_EQ(box.AvailableNs(kStart + 18 * kMs - 1), 0u);
  EXPECT_EQ(take_all(box, kStart + 18 * kMs), bytes_of("address 0\rO"));
}

TEST(AdapterModel, InProcessStreamReportsTheAdapterLatency) {
  VirtualClock clock;
  emu::VirtualBox native(box_options(0x21, small_image(1)));
  EXPECT_EQ(emu::BoxStream(native, clock).AdapterLatencyMs(), 0u);
  emu::VirtualBox adapter(behind_adapter(115200, 32, 4));
  EXPECT_EQ(emu::BoxStream(adapter, clock).AdapterLatencyMs(), 4u);
}

TEST(BoxStreamTest, ReadWaitEndsTheMomentTheBytesAreDue) {
  VirtualClock clock(100);
  emu::VirtualBox box(behind_adapter(115200, 62, 16));
  emu::BoxStream stream(box, clock);
  const Bytes line = bytes_of("address 0\r");
  ASSERT_EQ(stream.Write(line.data(), static_cast<int>(line.size())), static_cast<int>(line.size()));
  std::uint8_t buffer[11] = {};
  ASSERT_TRUE(byte_stream_read_wait(stream, clock, buffer, 11, 1000));
  EXPECT_EQ(Bytes(buffer, buffer + 11), bytes_of("address 0\rO"));
  // On the wire by about 2 ms, held by the adapter for its 16 ms: the wait
  // ends on the tick they are handed over, not later.
  EXPECT_EQ(clock.TickMs(), 100u + 17u);
}

// ---------------------------------------------------------------------------
// Faults

Bytes run_chunk_commands(emu::BoxOptions options, int count, std::uint32_t* faults = nullptr) {
  emu::VirtualBox box(std::move(options));
  Bytes out;
  for (int i = 1; i <= count; ++i) {
    const Bytes command = command_packet(static_cast<std::uint32_t>(i), "chunk\r");
    box.ReceiveNs(command.data(), command.size(), kStart + static_cast<std::uint64_t>(i) * kMs);
  }
  out = take_all(box, kStart + 1000 * kMs);
  if (faults != nullptr) *faults = box.stats().faults_injected;
  return out;
}

TEST(BoxFaults, ByteFaultsAreSeededAndCounted) {
  const emu::BoxOptions clean = box_options(0x30, small_image(1));
  const Bytes expected = run_chunk_commands(clean, 20);

  struct Case {
    double corrupt;
    double drop;
  };
  for (const Case c : {Case{0.002, 0}, Case{0, 0.002}}) {
    emu::BoxOptions faulty = clean;
    faulty.faults.seed = 11;
    faulty.faults.corrupt_byte_rate = c.corrupt;
    faulty.faults.drop_byte_rate = c.drop;
    std::uint32_t faults = 0;
    const Bytes first = run_chunk_commands(faulty, 20, &faults);
    EXPECT_EQ(run_chunk_commands(faulty, 20), first) << "same seed, same faults";
    EXPECT_GT(faults, 0u);
    if (c.drop > 0) {
      EXPECT_EQ(expected.size() - first.size(), faults) << "one byte less for every fault";
    } else {
      ASSERT_EQ(first.size(), expected.size());
      std::size_t changed = 0;
      for (std::size_t i = 0; i < first.size(); ++i) changed += first[i] != expected[i];
      EXPECT_EQ(changed, faults) << "one byte changed for every fault";
    }
    faulty.faults.seed = 12;
    EXPECT_NE(run_chunk_commands(faulty, 20), first) << "another seed, other faults";
  }
}

bool sound_packet(const Bytes& p) {
  if (p.size() < kPacketHeaderSize + 4 || std::string(p.begin(), p.begin() + 4) != "HEAD") return false;
  if (read_be32(p.data() + 15) != crc32_of(p.data() + 4, 11)) return false;
  const std::size_t n = read_be32(p.data() + 11);
  return p.size() == kPacketHeaderSize + n + 4 &&
         read_be32(p.data() + kPacketHeaderSize + n) == crc32_of(p.data() + kPacketHeaderSize, static_cast<int>(n));
}

TEST(BoxFaults, PacketFaultsSpoilWholePacketsInBothDirections) {
  emu::BoxOptions options = box_options(0x31, small_image(1));
  options.faults.seed = 3;
  options.faults.corrupt_packet_rate = 0.3;
  options.faults.drop_packet_rate = 0.2;
  std::uint32_t faults = 0;
  const int commands = 40;
  const Bytes out = run_chunk_commands(options, commands, &faults);
  const std::size_t packet_size = 19 + 4 + 2 + 5 * 128 + 4;
  ASSERT_EQ(out.size() % packet_size, 0u) << "dropped packets leave no pieces behind";
  const std::size_t arrived = out.size() / packet_size;
  std::size_t spoilt = 0;
  for (std::size_t i = 0; i < arrived; ++i) spoilt += !sound_packet(slice(out, i * packet_size, packet_size));
  // Every command without an answer lost its packet or its answer; every
  // answer that arrived spoilt was corrupted on its way.
  EXPECT_EQ(faults, (commands - arrived) + spoilt);
  EXPECT_GT(spoilt, 0u);
  EXPECT_LT(arrived, std::size_t{commands});
}

TEST(BoxFaults, ScopeLimitsWhereFaultsStrike) {
  emu::BoxOptions options = box_options(0x30, small_image(1));
  options.faults.drop_packet_rate = 1.0;
  options.faults.scope = emu::kFaultInDump;
  BoxDriver driver(options);
  // Commands are outside the scope: answered.
  EXPECT_EQ(only_packet(driver.Exchange(command_packet(1, "dump 0 0\r"))).status(), kStatusOk);
  // Dump blocks are inside: every one is lost.
  EXPECT_TRUE(driver.Exchange(request_packet(1, 0)).empty());
  EXPECT_TRUE(driver.Exchange(request_packet(1, 1)).empty());
  EXPECT_EQ(driver.box.stats().faults_injected, 2u);
}

TEST(BoxFaults, MaxFaultsEndsTheInjection) {
  emu::BoxOptions options = box_options(0x30, small_image(1));
  options.faults.drop_packet_rate = 1.0;
  options.faults.max_faults = 2;
  BoxDriver driver(options);
  const Bytes version = command_packet(1, "version\r");
  EXPECT_TRUE(driver.Exchange(version).empty());  // the tool's packet is lost
  EXPECT_TRUE(driver.Exchange(version).empty());  // this time the box's answer
  EXPECT_EQ(only_packet(driver.Exchange(version)).kind, PKT_DATA);
  EXPECT_EQ(driver.box.stats().faults_injected, 2u);
}

}  // namespace
