// The packet generation's transfer: compression, blocks of 1024 bytes,
// acknowledgements, queries after a miss, endings.
#include <gtest/gtest.h>
#include <lzma.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "link/com_port.h"
#include "link/timing_table.h"
#include "protocol/packet_commands.h"
#include "tests/protocol/protocol_peers.h"

namespace protocol_test {
namespace {

// The fixed seed gives the same bytes on every run, which keeps the expected block counts and
// traces valid.
Bytes random_bytes(std::size_t size, unsigned seed = 7) {
  std::mt19937 generator(seed);
  Bytes out(size);
  for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(generator());
  return out;
}

Bytes repetitive_bytes(std::size_t size) {
  Bytes out(size);
  // The text is 15 characters long with its final space, so i % 15 repeats it without reaching the
  // terminating zero.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>("firmware image "[i % 15]);
  return out;
}

// Decodes the ".lzma" form with liblzma's own decoder.
Bytes lzma_decode(const Bytes& form, std::size_t expected_size) {
  lzma_stream stream = LZMA_STREAM_INIT;
  // UINT64_MAX lifts the decoder's memory limit, so a large dictionary in the header cannot make
  // the decoding fail.
  EXPECT_EQ(lzma_alone_decoder(&stream, UINT64_MAX), LZMA_OK);
  // The 16 spare bytes let a form that decodes to too much show up as a longer result instead of
  // being cut to the expected size.
  Bytes out(expected_size + 16);
  stream.next_in = form.data();
  stream.avail_in = form.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  // The whole input is present, so a single call with LZMA_FINISH must reach the end of the
  // stream; anything else means a truncated or damaged form.
  const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
  EXPECT_EQ(result, LZMA_STREAM_END);
  const auto produced = static_cast<std::ptrdiff_t>(stream.total_out);
  lzma_end(&stream);
  // Cut to the bytes really produced, so that the spare room does not spoil the comparison with
  // the input.
  return Bytes(out.begin(), out.begin() + produced);
}

// What the box does with one packet of the transfer, instead of its answer.
enum class Fault {
  kNone,
  kLoseAck,      // keeps the block, answers nothing
  kLoseBlock,    // neither keeps nor answers
  kAckPrevious,  // acknowledges the block before
  kFailLow,      // status 1 with 33
  kFailFinal,    // status 1 with 0x10005
  kDone,         // status 3
  kOtherSequence,
  kAckJustInTime,  // the acknowledgement 1499 ms late
  kAckLate,        // 1500 ms late, in place of the next answer
};

// Collects the blocks; answers data with an acknowledgement of its number
// and a request with the newest block it holds.
class TransferBox {
 public:
  // The handler holds a pointer to this box, so the peer must not get packets once the box is
  // gone. Each case builds a new box, which replaces the handler of the one before.
  explicit TransferBox(PacketPeer& peer) {
    peer.on_packet = [this](PacketPeer& p, const SentPacket& packet) { Answer(p, packet); };
  }

  // Data, requests and status packets all count, re-sends too. In "C D1 D2 R2 D3" index 1 is D2
  // and index 2 is the query R2.
  std::map<int, Fault> faults;  // by packet after the command, counted from 0
  // From this packet on every one meets `lasting_fault`; -1: never.
  int lasting_from = -1;
  Fault lasting_fault = Fault::kNone;
  std::uint32_t lasting_delay = 0;  // ms before each of its wrong replies
  std::vector<SentPacket> packets;
  // Keyed by block number, so a block sent twice is stored once, and Received joins the payloads
  // in block order whatever order they came in.
  std::map<std::uint32_t, Bytes> blocks;
  std::string command;

  Bytes Received() const {
    Bytes out;
    for (const auto& [number, payload] : blocks) out.insert(out.end(), payload.begin(), payload.end());
    return out;
  }
  // "C" for the command, then "D<n>" for data and "R<n>" for requests.
  std::string Trace() const {
    std::string out = "C";
    for (const SentPacket& p : packets) {
      out += p.kind == PKT_DATA ? " D" : p.kind == PKT_REQUEST ? " R" : " S";
      // A status packet carries no block number, so its first data byte, the status, is printed
      // instead: the abort appears as S4.
      out += std::to_string(p.kind == PKT_STATUS ? p.data[0] : p.Number());
    }
    return out;
  }

 private:
  void Answer(PacketPeer& peer, const SentPacket& packet) {
    if (packet.kind == PKT_COMMAND) {
      command = packet.Text();
      peer.Status(packet, kStatusOk, 0);
      return;
    }
    // Taken before the packet is stored, which makes the first packet after the command number 0.
    // The command returned earlier and is not counted.
    const int pass = static_cast<int>(packets.size());
    packets.push_back(packet);
    if (packet.kind == PKT_STATUS) return;
    // The late acknowledgement of the packet before is still on its way and has to serve as the
    // reply to this one. Answering here as well would leave a second reply in the line.
    if (skip_next_) {
      skip_next_ = false;
      return;
    }
    const auto found = faults.find(pass);
    const bool lasting = lasting_from >= 0 && pass >= lasting_from;
    // A lasting fault takes precedence over the entries in faults once its first packet is
    // reached.
    const Fault fault = lasting ? lasting_fault : found == faults.end() ? Fault::kNone : found->second;
    const std::uint32_t delay = lasting ? lasting_delay : 0;
    const std::uint32_t number = packet.Number();
    if (packet.kind == PKT_DATA && fault != Fault::kLoseBlock) blocks[number] = packet.Payload();
    // The map is ordered, so its last key is the newest block; 0 says that no block has been kept
    // yet.
    const std::uint32_t held = blocks.empty() ? 0 : blocks.rbegin()->first;
    // A lost block 2 is thus reported as 1 when the PC asks with R2, which tells it to send block
    // 2 again. After a lost acknowledgement the same query gives 2 and the PC goes on to block 3.
    const std::uint32_t ack = packet.kind == PKT_DATA ? number : held;
    switch (fault) {
      case Fault::kNone: peer.Status(packet, kStatusOk, ack); break;
      case Fault::kLoseAck:
      case Fault::kLoseBlock: break;
      // Requests get the wrong number too, so under this fault a query cannot clear up the matter.
      // This is the one reply that uses the lasting delay.
      case Fault::kAckPrevious: peer.Status(packet, kStatusOk, number - 1, delay); break;
      case Fault::kFailLow: peer.Status(packet, kStatusFailed, 33); break;
      case Fault::kFailFinal: peer.Status(packet, kStatusFailed, 0x10005); break;
      case Fault::kDone: peer.Status(packet, kStatusFinished, 0); break;
      case Fault::kOtherSequence: peer.Queue(status_packet(packet.sequence + 1, kStatusOk, ack)); break;
      case Fault::kAckJustInTime: peer.Status(packet, kStatusOk, ack, 1499); break;
      case Fault::kAckLate:
        peer.Status(packet, kStatusOk, ack, 1500);
        skip_next_ = true;
        break;
    }
  }

  bool skip_next_ = false;
};

class PacketTransferTest : public ProtocolFixture {
 protected:
  PacketPeer peer{line.peer};

  // Takes the data by reference because a compressed transfer overwrites the caller's buffer with
  // the compressed form. Tests that compare against the input keep their own copy.
  ErrorCode Transfer(Bytes& data) {
    return packet_transfer(link, data.data(), static_cast<int>(data.size()), record_progress, ask_cancel);
  }
};

TEST_F(PacketTransferTest, IncompressibleDataGoesAsItIs) {
  const Bytes input = random_bytes(3000);
  Bytes data = input;
  TransferBox box(peer);
  // The blocks belong to the command's exchange: each data packet carries the sequence number that
  // the transfer command opened.
  const std::uint32_t sequence = link.pkt_sequence + 1;

  EXPECT_EQ(Transfer(data), kOk);

  EXPECT_EQ(box.command, "transfer 3000\r");
  EXPECT_EQ(box.Trace(), "C D1 D2 D3");
  ASSERT_EQ(box.blocks.size(), 3u);
  EXPECT_EQ(box.blocks[1].size(), 1024u);
  EXPECT_EQ(box.blocks[2].size(), 1024u);
  EXPECT_EQ(box.blocks[3].size(), 952u);
  EXPECT_EQ(box.Received(), input);
  for (const SentPacket& p : box.packets) EXPECT_EQ(p.sequence, sequence);
  // Percentages are rounded down after each acknowledged block: 1024 of 3000 bytes is 34.1, 2048
  // is 68.2, and the last 952 bytes complete 100.
  EXPECT_EQ(progress(), (std::vector<int>{34, 68, 100}));
  EXPECT_TRUE(logs().empty());
}

TEST_F(PacketTransferTest, CompressibleDataGoesCompressed) {
  const Bytes input = repetitive_bytes(200000);
  Bytes data = input;
  TransferBox box(peer);

  EXPECT_EQ(Transfer(data), kOk);

  const Bytes form = box.Received();
  ASSERT_LT(form.size(), input.size());
  // With -z the command names the original size first and the compressed size second; the blocks
  // then add up to the second.
  EXPECT_EQ(box.command, "transfer -z 200000 " + std::to_string(form.size()) + "\r");
  EXPECT_EQ(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(form.size())), form)
      << "the buffer holds the form that was sent";
  EXPECT_EQ(lzma_decode(form, input.size()), input);
  for (const auto& [number, payload] : box.blocks) {
    // A block is full while its end lies within the form. With 2500 bytes, block 2 ends at 2048
    // and is full, and block 3 would end at 3072, so it holds the remaining 452. A form that is an
    // exact multiple of 1024 has no short block.
    EXPECT_EQ(payload.size(), number * 1024 <= form.size() ? 1024u : form.size() % 1024) << "block " << number;
  }
  ASSERT_FALSE(progress().empty());
  // The number of steps depends on how well the data compresses, so only the last value is fixed.
  EXPECT_EQ(progress().back(), 100);
}

TEST_F(PacketTransferTest, NothingToSendSendsOnlyTheCommand) {
  TransferBox box(peer);
  // With size 0 a null data pointer is accepted: the command is sent, and no block or progress
  // report follows.
  EXPECT_EQ(packet_transfer(link, nullptr, 0, record_progress, ask_cancel), kOk);
  EXPECT_EQ(box.command, "transfer 0\r");
  EXPECT_EQ(peer.sent.size(), 1u);
  EXPECT_TRUE(progress().empty());
}

TEST_F(PacketTransferTest, RefusedCommandSendsNoData) {
  peer.on_packet = [](PacketPeer& p, const SentPacket& packet) { p.Status(packet, kStatusFailed, 0x10002); };
  Bytes data = random_bytes(100);
  EXPECT_EQ(Transfer(data), 0x10002);
  // A code from 0x10000 up ends the command at its first attempt, so the one packet sent is the
  // command itself.
  EXPECT_EQ(peer.sent.size(), 1u);
}

struct FlowCase {
  const char* name;
  // Keys count packets after the command from 0, as in TransferBox, so an entry at 1 strikes the
  // first sending of block 2.
  std::map<int, Fault> faults;
  ErrorCode expected;
  const char* trace;
  std::vector<LogLine> logs;
  std::vector<int> progress;
  int purges;
};

const LogLine kBlockDot{2, "."};
const LogLine kBlockOk{2, "OK"};
LogLine warning(std::uint32_t block) {
  return {2, "\r\n->Warning:download packet:" + std::to_string(block) + " Error! Retry."};
}

std::vector<FlowCase> flow_cases() {
  const std::vector<int> all{34, 68, 100};
  // After a miss the PC asks with R<n> before it sends anything again, but an acknowledgement of
  // another block makes it repeat the block without asking. The first two misses of a block are
  // silent, the third logs the warning, later ones a dot, and the next answer OK. In the
  // third-miss case D2 and two queries fail; the third query is answered with 1, which logs OK
  // although block 2 still has to be sent again.
  return {
      {"lost acknowledgement: query, then the next block", {{1, Fault::kLoseAck}}, kOk, "C D1 D2 R2 D3", {}, all, 2},
      {"lost block: query, then the block again", {{1, Fault::kLoseBlock}}, kOk, "C D1 D2 R2 D2 D3", {}, all, 3},
      {"an acknowledgement may take 1.5 s", {{0, Fault::kAckJustInTime}, {2, Fault::kAckJustInTime}}, kOk,
       "C D1 D2 D3", {}, all, 0},
      {"an acknowledgement after 1.5 s is a miss", {{1, Fault::kAckLate}}, kOk, "C D1 D2 R2 D3", {}, all, 2},
      {"acknowledgement of another block sends the block again", {{1, Fault::kAckPrevious}}, kOk,
       "C D1 D2 D2 D3", {}, all, 0},
      {"reply of another command is a miss", {{0, Fault::kOtherSequence}}, kOk, "C D1 R1 D2 D3", {}, all, 3},
      {"low failure code is a miss", {{0, Fault::kFailLow}}, kOk, "C D1 R1 D2 D3", {}, all, 3},
      {"bootloader code ends the transfer", {{1, Fault::kFailFinal}}, 0x10005, "C D1 D2", {}, {34}, 0},
      {"status 3 ends it early with 100", {{1, Fault::kDone}}, kOk, "C D1 D2", {}, {34, 100}, 0},
      {"third miss warns, the answer says OK",
       {{1, Fault::kLoseBlock}, {2, Fault::kLoseAck}, {3, Fault::kLoseAck}},
       kOk,
       "C D1 D2 R2 R2 R2 D2 D3",
       {warning(2), kBlockOk},
       all,
       3},
      {"every further miss is a dot",
       {{1, Fault::kLoseAck}, {2, Fault::kLoseAck}, {3, Fault::kFailLow}, {4, Fault::kLoseAck}, {5, Fault::kLoseAck}},
       kOk,
       "C D1 D2 R2 R2 R2 R2 R2 D3",
       {warning(2), kBlockDot, kBlockDot, kBlockOk},
       all,
       5},
      {"two misses stay counted and quiet",
       {{1, Fault::kLoseAck}, {2, Fault::kLoseAck}},
       kOk,
       "C D1 D2 R2 R2 D3",
       {},
       all,
       3},
  };
}

TEST_F(PacketTransferTest, AcknowledgementsQueriesAndMisses) {
  const Bytes input = random_bytes(3000);
  for (const FlowCase& c : flow_cases()) {
    SCOPED_TRACE(c.name);
    NextCase();
    // The line is shared by the cases, so its purge counter has to start at zero for each.
    line.peer.purge_tx_calls = 0;
    Bytes data = input;
    TransferBox box(peer);
    box.faults = c.faults;

    EXPECT_EQ(Transfer(data), c.expected);

    EXPECT_EQ(box.Trace(), c.trace);
    EXPECT_EQ(logs(), c.logs);
    EXPECT_EQ(progress(), c.progress);
    EXPECT_EQ(line.peer.purge_tx_calls, c.purges);
    // Status 3 also returns kOk but ends after two of the three blocks, so the full comparison is
    // limited to transfers that went through every step.
    if (c.expected == kOk && c.progress == std::vector<int>{34, 68, 100}) {
      EXPECT_EQ(box.Received(), input);
    }
  }
}

TEST_F(PacketTransferTest, CancelSendsTheAbortStatus) {
  Bytes data = random_bytes(3000);
  TransferBox box(peer);
  int asked = 0;
  // The first question lets block 1 go out; the second cancels before block 2, as the trace shows.
  cancel_hook = [&] { return ++asked == 2 ? kCancelRequested : 0; };
  const std::uint32_t sequence = link.pkt_sequence + 1;

  EXPECT_EQ(Transfer(data), kErrCancelled);

  EXPECT_EQ(box.Trace(), "C D1 S4");
  // The abort is a status packet of five bytes: status 4 followed by a zero value.
  EXPECT_EQ(box.packets.back().data, concat({{4}, be32(0)}));
  EXPECT_EQ(box.packets.back().sequence, sequence);
}

// A box that stops acknowledging, or only ever acknowledges another block,
// is given up once the block being sent has not been acknowledged for the
// silence limit: tens of seconds, more on a slow line.
TEST_F(PacketTransferTest, ABoxThatStopsAnsweringIsGivenUp) {
  const struct {
    const char* name;
    std::uint32_t baud;
    int parity;
    Fault fault;
    std::uint32_t at_least;  // ms from the start of the blocks to the end
    std::uint32_t below;
    std::string trace_start;
  } cases[] = {
      {"silent after the first block", 115200, kParityNone, Fault::kLoseAck, 20000, 22500, "C D1 D2 R2 R2"},
      {"acknowledges only the block before", 115200, kParityNone, Fault::kAckPrevious, 20000, 22500,
       "C D1 D2 D2 D2"},
      {"silent at 9600 8E1: the limit grows", 9600, kParityEven, Fault::kLoseAck, 29000, 31500, "C D1 D2 R2 R2"},
  };
  const Bytes input = random_bytes(3000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    link.SetTiming(LineTiming{c.baud, line_bits_per_char(c.parity, 1), 0});
    Bytes data = input;
    TransferBox box(peer);
    // Block 1 is acknowledged normally, so the silence begins with block 2 and progress stops at
    // 34.
    box.lasting_from = 1;
    box.lasting_fault = c.fault;
    // Wrong acknowledgements arrive at once unless delayed, and the test clock would hardly move
    // between re-sends. 100 ms each lets the limit be reached after a modest number of packets.
    box.lasting_delay = 100;
    const std::uint32_t start = line.clock.TickMs();

    EXPECT_EQ(Transfer(data), kErrBoxSilent);

    const std::uint32_t took = line.clock.TickMs() - start;
    EXPECT_GE(took, c.at_least);
    // The upper bound leaves room for the wait already running when the limit passes, and still
    // fails if the limit were much longer.
    EXPECT_LT(took, c.below);
    EXPECT_EQ(box.Trace().substr(0, c.trace_start.size()), c.trace_start);
    EXPECT_EQ(progress(), std::vector<int>{34});
    EXPECT_EQ(box.Trace().find('S'), std::string::npos) << "a silent box is not sent the abort";
  }
  link.SetTiming(LineTiming{});
}

TEST_F(PacketTransferTest, SilencesShorterThanTheLimitAreRiddenOut) {
  // 18 s without an acknowledgement of the block, twice: never 20 s in a row.
  const Bytes input = random_bytes(3000);
  Bytes data = input;
  TransferBox box(peer);
  // Twelve misses of 1.5 s make 18 s. Packets 1 to 12 are D2 and eleven queries, and the query at
  // 13 is answered. Packets 14 to 25 repeat this for block 3, and 26 ends it, 27 packets in all.
  // The silences add up to 36 s, so the count must restart with each acknowledged block.
  for (int pass = 1; pass <= 12; ++pass) box.faults[pass] = Fault::kLoseAck;
  for (int pass = 14; pass <= 25; ++pass) box.faults[pass] = Fault::kLoseAck;

  EXPECT_EQ(Transfer(data), kOk);

  EXPECT_EQ(box.packets.size(), 27u);
  EXPECT_EQ(box.Received(), input);
}

TEST_F(PacketTransferTest, BlockThatCannotBeSent) {
  Bytes data = random_bytes(3000);
  TransferBox box(peer);
  // The box's own handler is copied into the new one before the assignment replaces it; calling
  // peer.on_packet from inside would call the wrapper again.
  peer.on_packet = [&, answer = peer.on_packet](PacketPeer& p, const SentPacket& packet) {
    answer(p, packet);
    // Set after block 1 has been answered, so the next write, that of block 2, is the one that
    // fails. Unlike a command, a block that cannot be written is not tried again: the transfer
    // ends with kErrSendPacket and no abort follows.
    if (packet.kind == PKT_DATA) line.peer.fail_writes = 1;
  };
  EXPECT_EQ(Transfer(data), kErrSendPacket);
  EXPECT_EQ(box.Trace(), "C D1");
}

}  // namespace
}  // namespace protocol_test
