// Packet framing in virtual time: a scripted peer stands in for the port.
#include "link/packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/crc32.h"
#include "link/timing_table.h"
#include "tests/link/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/scripted_peer.h"

namespace {

using test_bytes::append;
using test_bytes::be32;
using test_bytes::Bytes;
using test_bytes::concat;

// The length is set apart from the payload, so a test can announce one length and send another, as
// blank packets do.
struct WireHeader {
  std::uint8_t kind = PKT_COMMAND;
  std::uint8_t blank = 0;
  std::uint32_t sequence = 0;
  std::uint8_t attempt = 0;
  std::uint32_t length = 0;
};

// A packet as the box would send it, assembled from the wire layout.
Bytes wire_packet(const WireHeader& h, const Bytes& payload) {
  Bytes out = {'H', 'E', 'A', 'D', h.kind, h.blank};
  append(out, be32(h.sequence));
  out.push_back(h.attempt);
  append(out, be32(h.length));
  // The header CRC covers the 11 bytes behind the tag: kind, blank, four of sequence, attempt and
  // four of length. With the CRC itself the header is 19 bytes long.
  append(out, be32(crc32_of(out.data() + 4, 11)));
  out.insert(out.end(), payload.begin(), payload.end());
  // Taken over the bytes really sent, not over the announced length.
  append(out, be32(crc32_of(payload.data(), static_cast<int>(payload.size()))));
  return out;
}

// The payload is one status byte and a four-byte value, so the packet is 19 + 5 + 4 = 28 bytes.
// The split and cut positions in the tests below count on that.
Bytes status_packet(std::uint8_t status, std::uint32_t value, std::uint32_t sequence = 5) {
  Bytes payload = {status};
  append(payload, be32(value));
  return wire_packet({PKT_STATUS, 0, sequence, 0, 5}, payload);
}

// The header fields of the packet that starts at `offset` of what was sent.
WireHeader sent_header(const Bytes& written, std::size_t offset) {
  // The offsets count from the tag's first letter. Nothing checks the size here, so the caller
  // must know that a whole header stands at the offset.
  const std::uint8_t* p = written.data() + offset;
  return {p[4], p[5], read_be32(p + 6), p[10], read_be32(p + 11)};
}

// peer and link refer into line, so line has to stay declared before them. The log sink is set
// before each test, which lets a test also require that nothing was logged.
class PacketTest : public ::testing::Test {
 protected:
  PacketTest() { link.SetLogSink(log.sink()); }
  VirtualLine line;
  ScriptedPeer& peer = line.peer;
  Link& link = line.link;
  LogCapture log;
};

TEST_F(PacketTest, RequestForSevenIsSentAsTheDocumentedBytes) {
  link.pkt_sequence = 1;
  link.pkt_attempt = 0;
  ASSERT_EQ(pkt_send_request(link, 7), kOk);
  // Read in order: the tag, kind 2, blank 0, sequence 1, attempt 0, length 4, the header CRC,
  // block number 7 and the data CRC, 27 bytes in all. Written out by hand, it also catches a
  // mistake that the sender and wire_packet might share.
  const Bytes expected = {0x48, 0x45, 0x41, 0x44, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                          0x04, 0x37, 0xC6, 0x77, 0xE6, 0x00, 0x00, 0x00, 0x07, 0xD9, 0x43, 0x8D, 0x7E};
  EXPECT_EQ(peer.written, expected);
}

TEST_F(PacketTest, EveryBuilderProducesAPacketTheReceiverReadsBack) {
  link.pkt_sequence = 0x01020304;
  // The first case sends a retry, which raises this to 10 and leaves the sequence alone. That is
  // why every packet below is expected to carry attempt 10.
  link.pkt_attempt = 9;
  struct Case {
    const char* name;
    ErrorCode (*send)(Link&);
    std::uint8_t kind;
    Bytes data;
  };
  // Holds the tag's letters, so the receiver must go by the length and not look for a tag inside
  // the data. It is static because the lambda that uses it captures nothing and so can become a
  // plain function pointer.
  static const Bytes kBlock = {1, 2, 3, 'H', 'E', 'A', 'D', 9};
  const Case cases[] = {
      // First, so that the retry's counters are what the others carry.
      {"command", [](Link& l) { return pkt_send_command(l, "burn\r", true); }, PKT_COMMAND, {'b', 'u', 'r', 'n', '\r'}},
      {"data",
       [](Link& l) { return pkt_send_data(l, 0xA0B0C0D0, kBlock.data(), static_cast<int>(kBlock.size())); },
       PKT_DATA, concat({{0xA0, 0xB0, 0xC0, 0xD0}, kBlock})},
      {"request", [](Link& l) { return pkt_send_request(l, 0x11223344); }, PKT_REQUEST, {0x11, 0x22, 0x33, 0x44}},
      {"status", [](Link& l) { return pkt_send_status(l, 3, 0xCAFEBABE); }, PKT_STATUS, {3, 0xCA, 0xFE, 0xBA, 0xBE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.written.clear();
    ASSERT_EQ(c.send(link), kOk);
    EXPECT_EQ(peer.written.size(), kPacketHeaderSize + c.data.size() + 4);
    // What was just sent comes back as input, so sender and receiver are checked against each
    // other.
    peer.Queue(peer.written);
    StbPacket packet;
    ASSERT_EQ(pkt_receive(link, packet, 100), kOk);
    EXPECT_EQ(packet.kind, c.kind);
    EXPECT_EQ(packet.blank, 0);
    EXPECT_EQ(packet.sequence, 0x01020304u);
    EXPECT_EQ(packet.attempt, 10);
    ASSERT_EQ(packet.length, c.data.size());
    EXPECT_EQ(Bytes(packet.data, packet.data + packet.length), c.data);
  }
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(PacketTest, EmptyCommandHasLengthZeroAndTheInitialCrc) {
  ASSERT_EQ(pkt_send_command(link, "", false), kOk);
  ASSERT_EQ(peer.written.size(), static_cast<std::size_t>(kPacketHeaderSize + 4));
  EXPECT_EQ(sent_header(peer.written, 0).length, 0u);
  // With no data the CRC keeps its starting value of all ones, which also shows that no final
  // inversion is applied.
  EXPECT_EQ(Bytes(peer.written.end() - 4, peer.written.end()), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(PacketTest, CommandCountersChangeBeforeStampingAndOthersCarryThem) {
  struct Start {
    std::uint32_t sequence;
    std::uint8_t attempt;
  };
  // A new command raises the sequence and clears the attempt, a retry raises only the attempt, and
  // a data packet changes neither. From 41 and 7 the packets carry 42/0, 42/1 and 42/1; from
  // 0xFFFFFFFF the sequence goes on at 0.
  for (const Start start : {Start{41, 7}, Start{0xFFFFFFFFu, 0}}) {
    link.pkt_sequence = start.sequence;
    link.pkt_attempt = start.attempt;
    peer.written.clear();
    ASSERT_EQ(pkt_send_command(link, "a", false), kOk);
    ASSERT_EQ(pkt_send_command(link, "a", true), kOk);
    const std::uint8_t payload[2] = {1, 2};
    ASSERT_EQ(pkt_send_data(link, 3, payload, 2), kOk);
    const std::uint32_t next = start.sequence + 1;  // wraps modulo 2^32
    // One letter of data makes each command 19 + 1 + 4 = 24 bytes, so the three headers start at
    // 0, 24 and 48.
    const std::size_t command_size = kPacketHeaderSize + 1 + 4;
    const WireHeader first = sent_header(peer.written, 0);
    const WireHeader second = sent_header(peer.written, command_size);
    const WireHeader data = sent_header(peer.written, 2 * command_size);
    EXPECT_EQ(first.sequence, next);
    EXPECT_EQ(first.attempt, 0);
    EXPECT_EQ(second.sequence, next);
    EXPECT_EQ(second.attempt, 1);
    EXPECT_EQ(data.sequence, next);
    EXPECT_EQ(data.attempt, 1);
    EXPECT_EQ(data.kind, PKT_DATA);
  }
}

// The attempt is a single byte, so 255 is followed by 0. The wrap must not carry into the
// sequence.
TEST_F(PacketTest, AttemptWrapsAtByteWidth) {
  link.pkt_sequence = 4;
  link.pkt_attempt = 255;
  ASSERT_EQ(pkt_send_command(link, "x", true), kOk);
  EXPECT_EQ(link.pkt_attempt, 0);
  EXPECT_EQ(link.pkt_sequence, 4u);
  EXPECT_EQ(sent_header(peer.written, 0).attempt, 0);
}

// The second H breaks the match begun by the first but is itself the start of the tag. A hunt that
// threw it away would lose the whole packet.
TEST_F(PacketTest, HuntStartsAgainAtTheHThatBrokeAMatch) {
  const Bytes packet = status_packet(0, 42);
  peer.Queue(concat({{0x00, 0x7F, 'H'}, packet}));  // stray, stray, H, then H E A D ...
  StbPacket received;
  ASSERT_EQ(pkt_receive(link, received, 100), kOk);
  EXPECT_EQ(received.kind, PKT_STATUS);
  EXPECT_EQ(read_be32(received.data + 1), 42u);
  EXPECT_EQ(peer.Pending(), 0u);
}

TEST_F(PacketTest, LateTagLetterIsWaitedForUpToTheReceivesDeadline) {
  struct Case {
    std::uint32_t pause_ms;  // between the H and the rest of the first packet
    ErrorCode first_result;
    std::uint32_t value_received;  // of the first packet received, when any
  };
  // The line is the usual one and no latency is known: a pause that a USB
  // adapter or a port server puts after the H still keeps the packet, as
  // long as it ends within the receive's 500 ms.
  const Case cases[] = {{0, kOk, 1}, {1, kOk, 1}, {16, kOk, 1}, {200, kOk, 1}, {499, kOk, 1}, {600, kErrNoPacket, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pause_ms);
    const Bytes first = status_packet(0, 1);
    // The H is there at once and the rest follows after the pause. If the hunt gave up on the H,
    // it would find the second packet instead, whose value 2 gives that away.
    peer.Queue(Bytes{'H'});
    peer.Queue(Bytes(first.begin() + 1, first.end()), c.pause_ms);
    peer.Queue(status_packet(0, 2), c.pause_ms);
    const std::uint32_t before = line.clock.TickMs();
    StbPacket received;
    ASSERT_EQ(pkt_receive(link, received, 500), c.first_result);
    if (c.first_result == kOk) {
      EXPECT_EQ(read_be32(received.data + 1), c.value_received);
      EXPECT_EQ(line.clock.TickMs() - before, c.pause_ms) << "the letter is taken the moment it comes";
    } else {
      EXPECT_EQ(line.clock.TickMs() - before, 500u) << "never past the deadline";
    }
    // The packets behind are still found: a missed tag leaves the rest to hunt through.
    StbPacket rest;
    // Empties the line before the next case. The longer time-out lets the 600 ms case reach what
    // was still to come when its first receive ended.
    while (pkt_receive(link, rest, 1000) == kOk) {
    }
    ASSERT_EQ(peer.Pending(), 0u);
  }
}

// Behind a USB adapter or a network port server a packet may come in two
// parts, wherever a USB packet or a TCP segment ended: inside the tag as
// well as anywhere behind it. Whether or not the tool was told the adapter's
// latency, and for gaps longer than the table's waits, the packet is kept.
TEST_F(PacketTest, PacketSplitAtAnyPositionIsReceivedWhateverTheLatency) {
  struct Case {
    std::uint32_t told_latency_ms;  // what the tool knows of the line
    std::uint32_t gap_ms;
  };
  // A known latency with a matching gap, the same gap with no latency told, and a gap of 400 ms
  // that only the receive's own deadline of 1000 ms can cover.
  const Case cases[] = {{16, 16}, {0, 16}, {0, 400}};
  const Bytes packet = status_packet(0, 77);
  for (const Case& c : cases) {
    link.SetTiming({115200, 11, c.told_latency_ms});
    // Cuts the 28 bytes at each place from 1 to 27, so both parts always hold at least one byte.
    for (std::size_t split = 1; split < packet.size(); ++split) {
      SCOPED_TRACE(::testing::Message() << "latency " << c.told_latency_ms << ", gap " << c.gap_ms << ", split "
                                        << split);
      peer.Queue(Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(split)));
      peer.Queue(Bytes(packet.begin() + static_cast<std::ptrdiff_t>(split), packet.end()), c.gap_ms);
      StbPacket received;
      ASSERT_EQ(pkt_receive(link, received, 1000), kOk);
      EXPECT_EQ(read_be32(received.data + 1), 77u);
      // The packet must be consumed to its last byte, or the remainder would stand in front of the
      // next split's packet.
      ASSERT_EQ(peer.Pending(), 0u);
    }
  }
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(PacketTest, PartsOfAPacketAreWaitedForToTheDeadlineAndTheTableIsTheFloor) {
  struct Case {
    const char* name;
    std::size_t sent;        // bytes of the packet that come; the rest never does
    std::uint32_t deadline;  // the receive's time-out
    ErrorCode code;
    std::uint32_t waited_ms;  // from the start of the receive
  };
  // Of the 28 bytes, 10 end inside the header, while 21 bring the whole header and two of the five
  // data bytes. The two cuts therefore lead to different error codes.
  const Bytes packet = status_packet(0, 9);
  // Asked from the link and not written as numbers, so the test follows the timing table. The wait
  // expected is the longer of deadline and floor: with a deadline of 50 ms the floor decides, with
  // 2000 ms the deadline does.
  const std::uint32_t head_floor = link.WaitMs(timing::kPacketHead);
  const std::uint32_t data_floor = link.WaitMs(timing::kPacketData, 5);
  const Case cases[] = {
      {"header, long deadline", 10, 2000, kErrReceivePacketHead, 2000},
      {"header, short deadline", 10, 50, kErrReceivePacketHead, head_floor},
      {"data, long deadline", 21, 2000, kErrReceivePacketData, 2000},
      {"data, short deadline", 21, 50, kErrReceivePacketData, data_floor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.Queue(Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(c.sent)));
    const std::uint32_t before = line.clock.TickMs();
    StbPacket received;
    EXPECT_EQ(pkt_receive(link, received, c.deadline), c.code);
    EXPECT_EQ(line.clock.TickMs() - before, c.waited_ms);
    // The bytes of the cut packet would otherwise be read at the start of the next case.
    ASSERT_TRUE(peer.PurgeRx());
  }
}

// A peer whose line has gone for good, as a port server's closed connection.
class LostPeer : public ScriptedPeer {
 public:
  using ScriptedPeer::ScriptedPeer;
  // Lost from the start, although bytes queued earlier can still be read, as the differing codes
  // in the test below show.
  bool Lost() const override { return true; }
};

TEST_F(PacketTest, ALostLineEndsEveryWaitAtOnce) {
  LostPeer lost(line.clock);
  // Replaces the fixture's peer for this test only. The link keeps a pointer, so the old peer is
  // attached again at the end, before this local one is destroyed.
  link.Attach(&lost);
  struct Case {
    const char* name;
    Bytes arrived;  // what came before the line went
    ErrorCode code;
  };
  const Bytes packet = status_packet(0, 3);
  const Case cases[] = {{"nothing", {}, kErrNoPacket},
                        {"half a tag", {'H', 'E'}, kErrNoPacket},
                        {"half a header", Bytes(packet.begin(), packet.begin() + 10), kErrReceivePacketHead},
                        {"half the data", Bytes(packet.begin(), packet.begin() + 21), kErrReceivePacketData}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What arrived before the loss is still worked through, so the code tells how far the packet
    // got: no full tag, part of a header or part of the data.
    lost.Queue(c.arrived);
    const std::uint32_t before = line.clock.TickMs();
    StbPacket received;
    EXPECT_EQ(pkt_receive(link, received, 10000), c.code);
    // The deadline is 10 seconds, yet the virtual clock must not move at all: on a lost line there
    // is nothing to wait for.
    EXPECT_EQ(line.clock.TickMs(), before);
    ASSERT_TRUE(lost.PurgeRx());
  }
  link.Attach(&peer);
}

TEST_F(PacketTest, GarbageAfterAnHResynchronisesWithoutWaiting) {
  link.SetTiming({115200, 11, 16});
  // Two false starts, H followed by x and H E followed by Z, stand in front of a whole packet. All
  // of it is queued at once, so any time that passes would be a needless wait.
  peer.Queue(concat({{'H', 'x', 'H', 'E', 'Z'}, status_packet(0, 5)}));
  const std::uint32_t before = line.clock.TickMs();
  StbPacket received;
  ASSERT_EQ(pkt_receive(link, received, 1000), kOk);
  EXPECT_EQ(read_be32(received.data + 1), 5u);
  EXPECT_EQ(line.clock.TickMs(), before) << "a wrong letter ends a match at once";
}

TEST_F(PacketTest, LetterWaitNeverOutlastsTheHuntsDeadline) {
  link.SetTiming({9600, 11, 16});
  // Makes sure that the wait for one letter really is longer than the 10 ms deadline. Otherwise
  // the test would pass without the deadline having cut anything short.
  ASSERT_GT(link.WaitMs(timing::kPacketTagLetter), 30u);
  peer.Queue(Bytes{'H'});
  const std::uint32_t before = line.clock.TickMs();
  StbPacket received;
  EXPECT_EQ(pkt_receive(link, received, 10), kErrNoPacket);
  EXPECT_EQ(line.clock.TickMs() - before, 10u);
}

// Even a complete packet that is already waiting stays untouched, so a caller can't use a zero
// time-out to poll for input.
TEST_F(PacketTest, TimeOutZeroReturnsAtOnceWithoutReading) {
  peer.Queue(status_packet(0, 1));
  const std::size_t queued = peer.Pending();
  const std::uint32_t before = line.clock.TickMs();
  StbPacket packet;
  EXPECT_EQ(pkt_receive(link, packet, 0), kErrNoPacket);
  EXPECT_EQ(peer.Pending(), queued);
  EXPECT_EQ(line.clock.TickMs(), before);
}

TEST_F(PacketTest, BlankDataPacketIsShortOnTheWireAndFilledOnReceipt) {
  // The header announces 1028 bytes, a four-byte block number and 1024 of data, but only the block
  // number is on the wire: 0x0000012C, which is 300. The receiver has to supply the 1024 bytes of
  // 0xFF itself.
  const Bytes wire = wire_packet({PKT_DATA, 1, 3, 0, 1028}, {0x00, 0x00, 0x01, 0x2C});
  ASSERT_EQ(wire.size(), static_cast<std::size_t>(19 + 4 + 4));
  // One stray byte follows. A receiver that read the announced 1028 bytes would swallow it.
  peer.Queue(concat({wire, {0x99}}));
  StbPacket packet;
  ASSERT_EQ(pkt_receive(link, packet, 100), kOk);
  EXPECT_EQ(packet.blank, 1);
  EXPECT_EQ(packet.length, 1028u);
  EXPECT_EQ(read_be32(packet.data), 300u);
  for (int i = 4; i < 1028; ++i) ASSERT_EQ(packet.data[i], 0xFF) << i;
  // Works because the record starts out zeroed, so a fill that ran one byte too far would show
  // here.
  EXPECT_EQ(packet.data[1028], 0) << "nothing beyond length is filled";
  EXPECT_EQ(peer.Pending(), 1u) << "exactly 27 bytes consumed";
}

TEST_F(PacketTest, LargestAcceptedLengthIsReceivedWhole) {
  Bytes payload(kMaxReceivedLength);
  // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a lost or shifted
  // byte shows in the comparison.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 13);
  peer.Queue(wire_packet({PKT_DATA, 0, 1, 0, kMaxReceivedLength}, payload));
  StbPacket packet;
  ASSERT_EQ(pkt_receive(link, packet, 100), kOk);
  EXPECT_EQ(Bytes(packet.data, packet.data + packet.length), payload);
}

// --- failures ---------------------------------------------------------------

struct SendFailure {
  // A packet goes out in three writes, and this is the index of the one that fails. It is also the
  // number of writes that succeed before it.
  int failing_write;  // 0 header, 1 data, 2 data CRC
  ErrorCode code;
  const char* text;
};

void PrintTo(const SendFailure& f, std::ostream* os) { *os << f.text; }

class PacketSendFailure : public PacketTest, public ::testing::WithParamInterface<SendFailure> {};

TEST_P(PacketSendFailure, StopsAtTheFailedWriteAndLogs) {
  const SendFailure f = GetParam();
  int writes_before_failure = f.failing_write;
  // Index 0 has to be armed here, as no earlier write exists to trigger the callback. For index 2
  // the header write counts down to 1 and the data write to 0, which makes the next write, the
  // CRC, fail.
  if (writes_before_failure == 0) peer.fail_writes = 1;
  peer.on_write = [&](ScriptedPeer& p, const ScriptedPeer::Bytes&) {
    if (--writes_before_failure == 0) p.fail_writes = 1;
  };
  EXPECT_EQ(pkt_send_request(link, 7), f.code);
  // Only the parts before the failed write went out; nothing after it was tried.
  const std::size_t sent_sizes[] = {0, kPacketHeaderSize, kPacketHeaderSize + 4};
  // Nothing, the 19-byte header, or the header and the four-byte block number.
  EXPECT_EQ(peer.written.size(), sent_sizes[f.failing_write]);
  EXPECT_EQ(peer.write_calls, f.failing_write);
  EXPECT_EQ(peer.fail_writes, 0) << "the failing write was attempted exactly once";
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].level, 0u);
  EXPECT_EQ(log.entries()[0].text, std::string("\r\n->Error:") + f.text);
}

INSTANTIATE_TEST_SUITE_P(Writes, PacketSendFailure,
                         ::testing::Values(SendFailure{0, kErrSendPacketHead, "Send Packet Header Error!"},
                                           SendFailure{1, kErrSendPacketData, "Send Packet Data Error!"},
                                           SendFailure{2, kErrSendPacketCrc, "Send Packet Data CRC Error!"}));

TEST_F(PacketTest, OverlongPacketsAreRefusedBeforeAnythingIsSent) {
  StbPacket packet;
  // The length alone is over the limit. pkt_send has to refuse it before the header goes out, or
  // the peer would wait for data that never follows.
  packet.length = kPacketDataCapacity + 1;
  EXPECT_EQ(pkt_send(link, packet), kErrSendPacketData);
  std::uint8_t payload[kMaxDataPayload + 1] = {};
  EXPECT_EQ(pkt_send_data(link, 1, payload, kMaxDataPayload + 1), kErrSendPacketData);
  EXPECT_TRUE(peer.written.empty());
  // One entry for each of the two refused calls.
  EXPECT_EQ(log.entries().size(), 2u);
}

struct ReceiveFailure {
  const char* name;
  Bytes stream;
  ErrorCode code;
  const char* text;  // nullptr: nothing logged
  // Bytes still waiting after the failure. It shows how far the receiver read, and so what the
  // next hunt has to pass over.
  std::size_t left_queued;
};

void PrintTo(const ReceiveFailure& f, std::ostream* os) { *os << f.name; }

// Takes its own copy, so the good packet can be damaged again elsewhere. One flipped bit is
// enough, since a CRC detects every single-bit error.
Bytes corrupt(Bytes b, std::size_t at) {
  b[at] ^= 0x01;
  return b;
}

Bytes header_only(const WireHeader& h) {
  // The CRC is computed for whatever header is given, so it is valid even for an absurd length. A
  // refusal must then come from the length check and not from the CRC.
  const Bytes whole = wire_packet(h, {});
  return Bytes(whole.begin(), whole.begin() + kPacketHeaderSize);
}

std::vector<ReceiveFailure> receive_failures() {
  // The cuts and damage below count from its start: offset 9 is the last sequence byte, 17 lies in
  // the header CRC and 20 in the data. A part that doesn't arrive whole stays queued: of 14 bytes
  // only the tag is taken and 10 remain, of 25 the tag and header and 6 remain.
  const Bytes good = status_packet(1, 2);  // 19 + 5 + 4 bytes
  const Bytes tail = {1, 2, 3, 4, 5};
  return {
      {"silence", {}, kErrNoPacket, nullptr, 0},
      {"no tag", {'H', 'E', 'A', 'T', 'H', 'E', 'X'}, kErrNoPacket, nullptr, 0},
      {"header cut short", Bytes(good.begin(), good.begin() + 14), kErrReceivePacketHead,
       "Receive packet head error!", 10},
      {"header CRC", concat({corrupt(good, 17), tail}), kErrPacketHeadCrc, "Check packet head CRC error!",
       good.size() - 19 + tail.size()},
      {"header field changed", corrupt(good, 9), kErrPacketHeadCrc, "Check packet head CRC error!",
       good.size() - 19},
      {"data cut short", Bytes(good.begin(), good.begin() + 25), kErrReceivePacketData,
       "Receive packet data error!", 6},
      {"data CRC", concat({corrupt(good, 20), tail}), kErrPacketDataCrc, "Check packet data CRC error!",
       tail.size()},
      {"CRC bytes damaged", corrupt(good, good.size() - 1), kErrPacketDataCrc, "Check packet data CRC error!", 0},
  };
}

class PacketReceiveFailure : public PacketTest, public ::testing::WithParamInterface<ReceiveFailure> {};

TEST_P(PacketReceiveFailure, ReturnsItsCodeLogsAndConsumesOnlyWhatItMay) {
  const ReceiveFailure& f = GetParam();
  peer.Queue(f.stream);
  StbPacket packet;
  EXPECT_EQ(pkt_receive(link, packet, 200), f.code);
  EXPECT_EQ(peer.Pending(), f.left_queued);
  if (f.text) {
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].text, std::string("\r\n->Error:") + f.text);
  } else {
    EXPECT_TRUE(log.entries().empty());
    EXPECT_GE(line.clock.TickMs(), 200u) << "the hunt ran for its whole time-out";
  }
  // Whatever was left behind, the next packet is found behind it.
  peer.Queue(status_packet(0, 77));
  StbPacket next;
  // The leftovers hold no full tag, so the hunt runs over them to the new packet. One failure must
  // not spoil the next receive.
  ASSERT_EQ(pkt_receive(link, next, 500), kOk);
  EXPECT_EQ(read_be32(next.data + 1), 77u);
}

INSTANTIATE_TEST_SUITE_P(Stream, PacketReceiveFailure, ::testing::ValuesIn(receive_failures()),
                         [](const auto& info) {
                           // Test names may not contain spaces, so "header CRC" becomes
                           // "header_CRC".
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

// A record with a guard behind it: whatever the header announces, nothing
// may be written past `data`.
struct GuardedPacket {
  StbPacket packet;
  // Lies behind the record in memory, so an overrun lands here, where the test can see it, and not
  // in unrelated memory.
  std::uint8_t guard[4096];
};

TEST_F(PacketTest, LengthsTheRecordCannotHoldAreRefused) {
  struct Case {
    const char* name;
    WireHeader header;
  };
  // 0xFFFFFFF0 is the value that a signed comparison would take for -16 and let through. The blank
  // cases need a lower limit too: with a length below 4 the block number doesn't fit, and length
  // minus 4 would wrap.
  const Case cases[] = {
      {"one past the limit", {PKT_DATA, 0, 1, 0, kMaxReceivedLength + 1}},
      {"huge", {PKT_COMMAND, 0, 1, 0, 0xFFFFFFF0u}},
      {"blank, one past the limit", {PKT_DATA, 1, 1, 0, kMaxReceivedLength + 1}},
      {"blank, no room for the block number", {PKT_DATA, 1, 1, 0, 3}},
      {"blank, empty", {PKT_DATA, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_unique<GuardedPacket>();
    // A pattern other than the filler's 0x5A and the blank fill's 0xFF, so either of them would be
    // noticed in the guard.
    std::memset(record->guard, 0xA5, sizeof record->guard);
    // Everything the header claims really follows, so a reader that
    // trusted it would find the bytes to overrun with.
    const Bytes filler(4100, 0x5A);
    peer.Queue(concat({header_only(c.header), filler}));
    EXPECT_EQ(pkt_receive(link, record->packet, 100), kErrReceivePacketData);
    // The length is judged before any data is read, so all 4100 filler bytes are still there.
    EXPECT_EQ(peer.Pending(), filler.size()) << "only the tag and header are consumed";
    for (std::uint8_t g : record->guard) ASSERT_EQ(g, 0xA5);
    ASSERT_FALSE(log.entries().empty());
    EXPECT_EQ(log.entries().back().text, "\r\n->Error:Receive packet data error!");
    ASSERT_TRUE(peer.PurgeRx());
  }
}

}  // namespace
