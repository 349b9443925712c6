// The packet generation's dump: block requests, the header, misses and their
// logs, endings, and the bounds of the caller's buffer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "protocol/dispatch.h"
#include "link/com_port.h"
#include "link/timing_table.h"
#include "protocol/packet_commands.h"
#include "tests/protocol/protocol_peers.h"

namespace protocol_test {
namespace {

// i * 7 alone repeats every 256 bytes, which would make all 1024-byte blocks equal. The i / 251
// term shifts them apart: byte 0 is 0 while byte 1024 is 4, so a block stored in the wrong place
// shows up.
Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return out;
}

// What the box does with one request, instead of answering it properly.
enum class Fault {
  kNone,
  kSilent,
  kWrongBlock,
  kOtherSequence,
  kStatusZero,
  kBadCrc,
  kDone,           // status 3
  kFailure,        // status 1 with `failure_value`
  kJustInTime,     // the answer 1999 ms late
  kLate,           // the answer 2000 ms late, in place of the next one
};

// Serves `image` as the flash: request 0 gets the header with `announced`,
// request n the n-th piece of `block_size` bytes.
class DumpBox {
 public:
  // The hook captures this, so the box must stay alive and in place while packets are sent.
  // Building another DumpBox on the same peer replaces the hook.
  DumpBox(PacketPeer& peer, Bytes image, std::uint32_t announced) : image_(std::move(image)), announced_(announced) {
    peer.on_packet = [this](PacketPeer& p, const SentPacket& packet) { Answer(p, packet); };
  }

  std::uint32_t block_size = 1024;
  // A retry is a pass of its own, so the key is not the block number. With faults at 1 and 2,
  // block 1 is missed twice and answered on pass 3.
  std::map<int, Fault> faults;  // by request pass, counted from 0
  // From this pass on every request meets `lasting_fault`; -1: never.
  int lasting_from = -1;
  Fault lasting_fault = Fault::kNone;
  // Applied to replies with a wrong block number or a foreign sequence; the other faults ignore
  // it.
  std::uint32_t lasting_delay = 0;  // ms before each of its wrong replies
  std::uint32_t failure_value = 0;
  std::vector<std::uint32_t> requests;
  std::vector<SentPacket> statuses;  // what the tool sent as status packets

 private:
  // Accepts every command at once, records status packets without answering them, and serves
  // requests. Each request is logged before a fault is chosen, so `requests` also holds the passes
  // that got no answer.
  void Answer(PacketPeer& peer, const SentPacket& packet) {
    if (packet.kind == PKT_COMMAND) {
      peer.Status(packet, kStatusOk, 0);
      return;
    }
    if (packet.kind == PKT_STATUS) {
      statuses.push_back(packet);
      return;
    }
    ASSERT_EQ(packet.kind, PKT_REQUEST);
    const int pass = static_cast<int>(requests.size());
    const std::uint32_t wanted = packet.Number();
    requests.push_back(wanted);
    // The request after a late answer gets no reply of its own, because the delayed block is about
    // to arrive and carries the sequence and number this request asks for. Answering it too would
    // deliver the block twice.
    if (skip_next_) {
      skip_next_ = false;
      return;
    }
    const auto fault = faults.find(pass);
    const Bytes reply = Block(packet.sequence, wanted);
    const bool lasting = lasting_from >= 0 && pass >= lasting_from;
    const std::uint32_t delay = lasting ? lasting_delay : 0;
    // A lasting fault overrides the `faults` map from its first pass on; a pass named in neither
    // is answered properly.
    switch (lasting ? lasting_fault : fault == faults.end() ? Fault::kNone : fault->second) {
      case Fault::kNone: peer.Queue(reply); break;
      case Fault::kSilent: break;
      case Fault::kWrongBlock: peer.Queue(Block(packet.sequence, wanted + 1), delay); break;
      // The block number is right and the sequence is one too low, as if the reply belonged to the
      // command before.
      case Fault::kOtherSequence: peer.Queue(Block(packet.sequence - 1, wanted), delay); break;
      case Fault::kStatusZero: peer.Status(packet, kStatusOk, 0); break;
      case Fault::kBadCrc: {
        Bytes broken = reply;
        // One bit is flipped after the packet was built, so its checksum no longer fits.
        broken.back() ^= 0x01;
        peer.Queue(broken);
        break;
      }
      case Fault::kDone: peer.Status(packet, kStatusFinished, 0); break;
      case Fault::kFailure: peer.Status(packet, kStatusFailed, failure_value); break;
      case Fault::kJustInTime: peer.Queue(reply, 1999); break;
      case Fault::kLate:
        peer.Queue(reply, 2000);
        skip_next_ = true;
        break;
    }
  }

  // Block 0 is the header, and data blocks count from 1. With 2500 bytes and 1024-byte blocks,
  // block 3 runs from 2048 to 2500 and holds 452 bytes. Both ends are clamped to the image, so a
  // number beyond it gives an empty block instead of reading past the end.
  Bytes Block(std::uint32_t sequence, std::uint32_t number) const {
    if (number == 0) return data_packet(sequence, 0, be32(announced_));
    const std::size_t from = std::min<std::size_t>(image_.size(), std::size_t{number - 1} * block_size);
    const std::size_t to = std::min<std::size_t>(image_.size(), from + block_size);
    return data_packet(sequence, number, Bytes(image_.begin() + static_cast<std::ptrdiff_t>(from),
                                               image_.begin() + static_cast<std::ptrdiff_t>(to)));
  }

  Bytes image_;
  std::uint32_t announced_;
  bool skip_next_ = false;
};

class PacketDumpTest : public ProtocolFixture {
 protected:
  PacketPeer peer{line.peer};
  // The 0xAA fill marks bytes the dump has not written, which lets tests check where the data
  // ends.
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kDumpBufferSize, 0xAA);
  // No dump can report a length of -7, so finding it afterwards means that packet_dump never set
  // the length.
  int length = -7;

  ErrorCode Dump(std::uint32_t offset = 0, std::uint32_t size = 0) {
    return packet_dump(link, buffer.data(), &length, record_progress, ask_cancel, offset, size);
  }
};

TEST_F(PacketDumpTest, AsksForEachBlockInTurn) {
  const Bytes image = pattern(2500);
  DumpBox box(peer, image, 2500);
  const std::uint32_t sequence = link.pkt_sequence + 1;

  EXPECT_EQ(Dump(16, 2500), kOk);

  EXPECT_EQ(peer.Commands(), std::vector<std::string>{"dump 16 2500\r"});
  EXPECT_EQ(box.requests, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  for (const SentPacket& p : peer.sent) EXPECT_EQ(p.sequence, sequence) << "requests carry the command's sequence";
  EXPECT_EQ(length, 2500);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2500), image);
  EXPECT_EQ(buffer[2500], 0xAA) << "nothing behind the data";
  // Received bytes times 100 over the total, rounded down: 1024 of 2500 gives 40, 2048 gives 81,
  // and the short last block completes 100.
  EXPECT_EQ(progress(), (std::vector<int>{40, 81, 100}));
  EXPECT_TRUE(logs().empty());
  EXPECT_EQ(line.peer.purge_tx_calls, 0);
}

TEST_F(PacketDumpTest, HeaderOfZeroBytesIsAGenericError) {
  DumpBox box(peer, {}, 0);
  EXPECT_EQ(Dump(), kErrGeneric);
  EXPECT_EQ(box.requests, std::vector<std::uint32_t>{0});
  // The length is written from the header before the zero total is refused, so it reads 0 and no
  // longer -7.
  EXPECT_EQ(length, 0);
}

TEST_F(PacketDumpTest, RefusedCommandSendsNoRequest) {
  peer.on_packet = [](PacketPeer& p, const SentPacket& packet) { p.Status(packet, kStatusFailed, 0x10001); };
  EXPECT_EQ(Dump(), 0x10001);
  EXPECT_EQ(peer.sent.size(), 1u);
  // A refused command ends the dump before a header is requested, so the caller's length stays as
  // it was.
  EXPECT_EQ(length, -7);
}

struct EndCase {
  const char* name;
  Fault fault;
  std::uint32_t value;
  ErrorCode expected;
};

TEST_F(PacketDumpTest, StatusRepliesEndTheDump) {
  const EndCase cases[] = {
      {"status 3: not all dumped", Fault::kDone, 0, kStbNotDumpAll},
      {"status 1 with a bootloader code", Fault::kFailure, 0x10002, 0x10002},
      {"status 1 with a low code", Fault::kFailure, 33, kErrCommandNotRecognised},
      {"status 1 without a code", Fault::kFailure, 0, kErrGeneric},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    DumpBox box(peer, pattern(3000), 3000);
    // Pass 2 asks for block 2. One block of 1024 out of 3000 bytes has arrived by then, which is
    // the single progress value 34. Status replies end the dump at once: the request list shows no
    // retry.
    box.faults = {{2, c.fault}};
    box.failure_value = c.value;

    EXPECT_EQ(Dump(), c.expected);
    EXPECT_EQ(box.requests, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(progress(), std::vector<int>{34});
  }
}

TEST_F(PacketDumpTest, CancelSendsTheAbortStatus) {
  DumpBox box(peer, pattern(3000), 3000);
  int asked = 0;
  // The first two answers are 2, which must not cancel although it is nonzero. The third question
  // cancels after requests 0 and 1 have gone out.
  cancel_hook = [&] { return ++asked == 3 ? kCancelRequested : 2; };
  const std::uint32_t sequence = link.pkt_sequence + 1;

  EXPECT_EQ(Dump(), kErrCancelled);

  EXPECT_EQ(box.requests, (std::vector<std::uint32_t>{0, 1}));
  ASSERT_EQ(box.statuses.size(), 1u);
  // The abort is status 4 with a zero value, sent under the sequence of the dump command so that
  // it refers to the running dump.
  EXPECT_EQ(box.statuses[0].data, concat({{4}, be32(0)}));
  EXPECT_EQ(box.statuses[0].sequence, sequence);
}

TEST_F(PacketDumpTest, RequestThatCannotBeSent) {
  DumpBox box(peer, pattern(3000), 3000);
  // The init capture copies the DumpBox hook before the assignment replaces it, so the wrapper can
  // still have requests answered normally.
  peer.on_packet = [&, answer = peer.on_packet](PacketPeer& p, const SentPacket& packet) {
    answer(p, packet);
    // Set after request 1 has been answered, so the write that fails is request 2. The box never
    // sees it, and the dump ends with the send error instead of trying again.
    if (packet.kind == PKT_REQUEST && packet.Number() == 1) line.peer.fail_writes = 1;
  };
  EXPECT_EQ(Dump(), kErrSendPacket);
  EXPECT_EQ(box.requests, (std::vector<std::uint32_t>{0, 1}));
}

struct MissCase {
  const char* name;
  std::map<int, Fault> faults;  // by request pass
  std::vector<std::uint32_t> requests;
  std::vector<LogLine> logs;
  int purges;
};

const LogLine kBlockDot{2, "."};
const LogLine kBlockOk{2, "OK"};
LogLine warning(std::uint32_t block) { return {2, "\r\n->Warning:dump packet:" + std::to_string(block) + " Error! Retry."}; }

// Misses are counted across blocks. In the scattered case passes 2 and 3 miss block 2 quietly, and
// the miss of block 3 on pass 5 is the third and brings the warning. In the dot case five misses
// in a row give one warning, two dots and the closing OK.
std::vector<MissCase> miss_cases() {
  return {
      {"two misses stay quiet",
       {{1, Fault::kSilent}, {2, Fault::kWrongBlock}},
       {0, 1, 1, 1, 2, 3},
       {},
       4},
      {"third miss warns, recovery says OK",
       {{1, Fault::kSilent}, {2, Fault::kOtherSequence}, {3, Fault::kBadCrc}},
       {0, 1, 1, 1, 1, 2, 3},
       {{0, "\r\n->Error:Check packet data CRC error!"}, warning(1), kBlockOk},
       3},
      {"every miss after the third is a dot",
       {{1, Fault::kSilent}, {2, Fault::kSilent}, {3, Fault::kStatusZero}, {4, Fault::kSilent}, {5, Fault::kSilent}},
       {0, 1, 1, 1, 1, 1, 1, 2, 3},
       {warning(1), kBlockDot, kBlockDot, kBlockOk},
       5},
      {"scattered misses add up",
       {{2, Fault::kSilent}, {3, Fault::kSilent}, {5, Fault::kWrongBlock}},
       {0, 1, 2, 2, 2, 3, 3},
       {warning(3), kBlockOk},
       4},
      {"a block may take 2 s", {{1, Fault::kJustInTime}, {3, Fault::kJustInTime}}, {0, 1, 2, 3}, {}, 0},
      {"a block after 2 s is a miss", {{2, Fault::kLate}}, {0, 1, 2, 2, 3}, {}, 2},
      {"a missed header is asked for again",
       {{0, Fault::kSilent}, {1, Fault::kWrongBlock}, {2, Fault::kSilent}},
       {0, 0, 0, 0, 1, 2, 3},
       {warning(0), kBlockOk},
       4},
  };
}

TEST_F(PacketDumpTest, MissesAreRetriedAndLogged) {
  const Bytes image = pattern(2500);
  for (const MissCase& c : miss_cases()) {
    SCOPED_TRACE(c.name);
    NextCase();
    line.peer.purge_tx_calls = 0;
    // Every case dumps the same image, so data left by the previous case would otherwise satisfy
    // the comparison below.
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    DumpBox box(peer, image, 2500);
    box.faults = c.faults;

    EXPECT_EQ(Dump(), kOk);

    EXPECT_EQ(box.requests, c.requests);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2500), image);
    EXPECT_EQ(logs(), c.logs);
    EXPECT_EQ(line.peer.purge_tx_calls, c.purges);
  }
}

// The caller's buffer holds kDumpBufferSize bytes and nothing may land
// behind it or behind the announced total.
struct BoundsCase {
  const char* name;
  std::uint32_t announced;
  std::size_t image_size;
  std::uint32_t block_size;
  ErrorCode expected;
  // Whole accepted blocks. With a total of 3000 the third block of 1024 would end at 3072; it is
  // refused entirely, not cut to fit, and 2048 bytes remain.
  std::size_t kept;  // bytes of the image that are in the buffer afterwards
};

TEST_F(PacketDumpTest, NeverWritesPastTheBuffer) {
  const BoundsCase cases[] = {
      {"total one above the buffer", kDumpBufferSize + 1, 0, 1024, kErrDumpLength, 0},
      {"total far above the buffer", 0xFFFFFFFFu, 0, 1024, kErrDumpLength, 0},
      {"block runs past the total", 100, 1024, 1024, kErrDumpLength, 0},
      {"last block runs past the total", 3000, 4096, 1024, kErrDumpLength, 2048},
      {"whole buffer, big blocks, last one too long", kDumpBufferSize, kDumpBufferSize + 2040, 2040,
       kErrDumpLength, kDumpBufferSize / 2040 * 2040},
      {"exactly the whole buffer", kDumpBufferSize, kDumpBufferSize, 2040, kOk, kDumpBufferSize},
  };
  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    const Bytes image = pattern(c.image_size);
    DumpBox box(peer, image, c.announced);
    box.block_size = c.block_size;

    EXPECT_EQ(Dump(), c.expected);

    // The announced total is stored even when it is refused for its size; 0xFFFFFFFF appears as -1
    // in the int.
    EXPECT_EQ(length, static_cast<int>(c.announced));
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(c.kept), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(c.kept), buffer.end(),
                            [](std::uint8_t b) { return b == 0xAA; }))
        << "nothing written behind the accepted blocks";
  }
}

TEST_F(PacketDumpTest, ShortDataPacketIsAMiss) {
  const Bytes image = pattern(1500);
  DumpBox box(peer, image, 1500);
  peer.on_packet = [&, answer = peer.on_packet](PacketPeer& p, const SentPacket& packet) {
    // One logged request means that the header alone has been served, so this catches the first
    // request for block 1 and lets the repeat through to the normal answer.
    if (packet.kind == PKT_REQUEST && packet.Number() == 1 && box.requests.size() == 1) {
      // Logged by hand because DumpBox does not see this request. Without the entry the repeat
      // would meet the same condition and get the short packet again.
      box.requests.push_back(1);
      // Two data bytes are too few for the four-byte block number that starts a data packet.
      p.Queue(wire_packet(PKT_DATA, packet.sequence, 0, Bytes{0, 0}));
      return;
    }
    answer(p, packet);
  };
  EXPECT_EQ(Dump(), kOk);
  EXPECT_EQ(box.requests, (std::vector<std::uint32_t>{0, 1, 1, 2}));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 1500), image);
}

TEST_F(PacketDumpTest, BlankBlocksReadAsErasedFlash) {
  // The image is empty because DumpBox serves just the header here. The two blank blocks of 1024
  // bytes come from the wrapper and fill the announced 2048.
  DumpBox box(peer, {}, 2048);
  peer.on_packet = [&, answer = peer.on_packet](PacketPeer& p, const SentPacket& packet) {
    if (packet.kind == PKT_REQUEST && packet.Number() > 0) {
      box.requests.push_back(packet.Number());
      p.Queue(blank_data_packet(packet.sequence, packet.Number(), 1024));
      return;
    }
    answer(p, packet);
  };
  EXPECT_EQ(Dump(), kOk);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 2048, [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(buffer[2048], 0xAA);
}

// A box that stops answering, or answers nothing the dump can use, is given
// up once no valid reply has come for the silence limit: tens of seconds,
// more on a slow line.
TEST_F(PacketDumpTest, ABoxThatStopsAnsweringIsGivenUp) {
  const struct {
    const char* name;
    std::uint32_t baud;
    int parity;
    int from;  // the request pass from which on the box fails
    Fault fault;
    std::uint32_t at_least;  // ms from the start of the dump to its end
    std::uint32_t below;
    std::vector<std::uint32_t> first_requests;
  } cases[] = {
      {"silent after two blocks", 115200, kParityNone, 3, Fault::kSilent, 20000, 23000, {0, 1, 2, 3, 3}},
      {"silent from the header on", 115200, kParityNone, 0, Fault::kSilent, 20000, 23000, {0, 0, 0}},
      {"only blocks of another number", 115200, kParityNone, 2, Fault::kWrongBlock, 20000, 23000, {0, 1, 2, 2, 2}},
      {"only replies of another command", 115200, kParityNone, 1, Fault::kOtherSequence, 20000, 23000, {0, 1, 1}},
      {"silent at 9600 8E1: the limit grows", 9600, kParityEven, 3, Fault::kSilent, 29000, 32000, {0, 1, 2, 3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    // The silence limit depends on the line speed: a character takes longer at 9600 baud with
    // parity, and the expected end moves from 20 to at least 29 seconds.
    link.SetTiming(LineTiming{c.baud, line_bits_per_char(c.parity, 1), 0});
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    const Bytes image = pattern(5000);
    DumpBox box(peer, image, 5000);
    box.lasting_from = c.from;
    box.lasting_fault = c.fault;
    // The silence limit is measured in virtual time, and the delay makes every wrong reply use
    // some of it.
    box.lasting_delay = 100;  // wrong replies come quickly, but not at once
    const std::uint32_t start = line.clock.TickMs();

    EXPECT_EQ(Dump(), kErrBoxSilent);

    const std::uint32_t took = line.clock.TickMs() - start;
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
    // Guards the range built below, which would run past the end of a shorter list. Just the first
    // requests are compared, since the number of repeats depends on how quickly the wrong replies
    // come.
    ASSERT_GE(box.requests.size(), c.first_requests.size());
    EXPECT_EQ(std::vector<std::uint32_t>(box.requests.begin(), box.requests.begin() + static_cast<std::ptrdiff_t>(c.first_requests.size())),
              c.first_requests);
    EXPECT_TRUE(box.statuses.empty()) << "a silent box is not sent the abort";
  }
  link.SetTiming(LineTiming{});
}

TEST_F(PacketDumpTest, SilencesShorterThanTheLimitAreRiddenOut) {
  // 18 s without a block, a block, 18 s more: never 20 s in a row.
  const Bytes image = pattern(2500);
  DumpBox box(peer, image, 2500);
  // Nine unanswered passes of 2 s make 18 s. Pass 10 delivers block 1 and starts the silence count
  // afresh, and passes 11 to 19 add another 18 s before block 2 arrives on pass 20. With the
  // header on pass 0 and block 3 on pass 21 that is 22 requests.
  for (int pass = 1; pass <= 9; ++pass) box.faults[pass] = Fault::kSilent;
  for (int pass = 11; pass <= 19; ++pass) box.faults[pass] = Fault::kSilent;

  EXPECT_EQ(Dump(), kOk);

  EXPECT_EQ(box.requests.size(), 22u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2500), image);
}

TEST_F(PacketDumpTest, DispatchedInThePacketGeneration) {
  // Version 0x30 makes stb_dump take the packet path. Offset and size 0 are passed on unchanged,
  // as the command text shows.
  stb_set_protocol(link, 0x30);
  const Bytes image = pattern(1024);
  DumpBox box(peer, image, 1024);
  EXPECT_EQ(stb_dump(link, buffer, &length, record_progress, ask_cancel, 0, 0), kOk);
  EXPECT_EQ(peer.Commands(), std::vector<std::string>{"dump 0 0\r"});
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 1024), image);
}

}  // namespace
}  // namespace protocol_test
