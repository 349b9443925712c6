// The raw generation's transfer (blocks with their CRC, "O"/"E" answers)
// and burn (progress reports, finish, failure).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/raw_commands.h"
#include "protocol/silence.h"
#include "tests/protocol/protocol_peers.h"

namespace protocol_test {
namespace {

// Adding i >> 8 keeps the bytes from repeating every 256: without it, byte 1024 would equal byte 0
// and each full block would look the same. With it byte 1024 is 4, so blocks sent twice or out of
// order show up when compared with the data.
Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
  return out;
}

// Accepts "transferraw", then takes block and CRC writes in pairs and answers
// each block as `answers` says (by block write, counted from 0), "O" otherwise.
class RawTransferBox {
 public:
  // Both handlers capture this, so the box must stay alive for as long as the peer may call them.
  // Creating another box on the same peer replaces the handlers, which is how the loops below get
  // a fresh one for each case.
  explicit RawTransferBox(RawPeer& peer) {
    peer.on_command = [this](RawPeer& p, const std::string&) {
      if (!command_answer.empty()) p.Queue(command_answer);
    };
    peer.on_data = [this](RawPeer& p, const Bytes& bytes) { Take(p, bytes); };
  }

  std::string command_answer = "O";
  std::map<int, std::string> answers;  // "" for silence
  std::vector<Bytes> blocks;

 private:
  void Take(RawPeer& peer, const Bytes& bytes) {
    // A held block means that the next write must be its CRC. Nothing is answered until that
    // second write has arrived.
    if (!block_.has_value()) {
      block_ = bytes;
      return;
    }
    EXPECT_EQ(bytes, be32(crc_of(*block_))) << "each block is followed by its CRC, big-endian";
    blocks.push_back(*block_);
    block_.reset();
    // The index counts block writes, resends included. With {{1, "E"}} the second block is refused
    // at write 1, and its resend is write 2, which gets the default "O".
    const auto found = answers.find(static_cast<int>(blocks.size()) - 1);
    peer.Queue(found == answers.end() ? std::string("O") : found->second);
  }

  std::optional<Bytes> block_;
};

class RawTransferTest : public ProtocolFixture {
 protected:
  RawPeer peer{line.peer};

  ErrorCode Transfer(const Bytes& data) {
    Bytes copy = data;
    return raw_transfer(link, copy.data(), static_cast<int>(copy.size()), record_progress, ask_cancel);
  }
  // Run before each case in a loop: clearing the recorded commands lets a case compare the list
  // with just its own command.
  void NextTransfer() {
    NextCase();
    peer.ExpectCommand();
    peer.commands.clear();
  }
};

std::vector<std::size_t> sizes_of(const std::vector<Bytes>& blocks) {
  std::vector<std::size_t> out;
  for (const Bytes& b : blocks) out.push_back(b.size());
  return out;
}

TEST_F(RawTransferTest, BlocksOf1024WithTheirCrc) {
  const Bytes data = pattern(2500);
  RawTransferBox box(peer);

  EXPECT_EQ(Transfer(data), kOk);

  EXPECT_EQ(peer.commands, std::vector<std::string>{"transferraw 2500\r"});
  EXPECT_EQ(sizes_of(box.blocks), (std::vector<std::size_t>{1024, 1024, 452}));
  EXPECT_EQ(concat({box.blocks[0], box.blocks[1], box.blocks[2]}), data);
  // Percentages are rounded down: 1024 of 2500 is 40.96 and gives 40, 2048 of 2500 is 81.92 and
  // gives 81.
  EXPECT_EQ(progress(), (std::vector<int>{40, 81, 100}));
}

struct AnswerCase {
  const char* name;
  std::map<int, std::string> answers;
  ErrorCode expected;
  std::vector<std::size_t> blocks;  // sizes of the blocks written
  // One value for each block answered "O"; a refused or unanswered block adds none.
  std::vector<int> progress;
};

TEST_F(RawTransferTest, AnswersToBlocks) {
  const Bytes data = pattern(2500);
  // The limit is five "E" in a row for the same block, the first write included. In "O clears the
  // count" writes 0 to 3 are refused and 4 accepted, then 5 to 8 refused and 9 accepted: eight
  // refusals, but never five together, so the transfer succeeds after eleven block writes.
  const AnswerCase cases[] = {
      {"E sends the block again", {{1, "E"}}, kOk, {1024, 1024, 1024, 452}, {40, 81, 100}},
      {"four E, then O", {{1, "E"}, {2, "E"}, {3, "E"}, {4, "E"}}, kOk, {1024, 1024, 1024, 1024, 1024, 1024, 452},
       {40, 81, 100}},
      {"fifth E in a row overruns", {{1, "E"}, {2, "E"}, {3, "E"}, {4, "E"}, {5, "E"}}, kErrRetryOverrun,
       {1024, 1024, 1024, 1024, 1024, 1024}, {40}},
      {"E on the last block, five times", {{2, "E"}, {3, "E"}, {4, "E"}, {5, "E"}, {6, "E"}}, kErrRetryOverrun,
       {1024, 1024, 452, 452, 452, 452, 452}, {40, 81}},
      {"O clears the count", {{0, "E"}, {1, "E"}, {2, "E"}, {3, "E"}, {5, "E"}, {6, "E"}, {7, "E"}, {8, "E"}}, kOk,
       {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 452}, {40, 81, 100}},
      {"another byte is not recognised", {{1, "X"}}, kErrTargetUnrecognised, {1024, 1024}, {40}},
      {"silence: the box stopped answering", {{1, ""}}, kErrBoxSilent, {1024, 1024}, {40}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    NextTransfer();
    RawTransferBox box(peer);
    box.answers = c.answers;

    EXPECT_EQ(Transfer(data), c.expected);

    EXPECT_EQ(sizes_of(box.blocks), c.blocks);
    EXPECT_EQ(progress(), c.progress);
  }
}

TEST_F(RawTransferTest, AnswerMayTakeTenSeconds) {
  // The limit is exclusive: an answer after 9999 ms still counts, one at exactly 10000 ms is too
  // late.
  for (const std::uint32_t delay : {9999u, 10000u}) {
    SCOPED_TRACE(delay);
    NextTransfer();
    RawTransferBox box(peer);
    box.answers = {{0, ""}};
    // The capture copies the box's handler before the assignment replaces it. Calling it first
    // matters: box.blocks reaches size 1 only once the CRC is taken, so the delayed "O" is queued
    // after the CRC and not after the 100-byte block.
    peer.on_data = [&, take = peer.on_data](RawPeer& p, const Bytes& bytes) {
      take(p, bytes);
      if (box.blocks.size() == 1 && bytes.size() == 4) p.Queue("O", delay);
    };

    EXPECT_EQ(Transfer(pattern(100)), delay < 10000 ? kOk : kErrBoxSilent);
  }
}

TEST_F(RawTransferTest, FirstAnswer) {
  struct Case {
    const char* name;
    std::string answer;
    int length;
    ErrorCode expected;
  } const cases[] = {
      {"E refuses", "E", 100, kErrTargetError},
      {"silence", "", 100, kErrReadTimeout},
      {"nothing to send", "O", 0, kOk},
      {"negative length", "O", -1, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NextTransfer();
    RawTransferBox box(peer);
    box.command_answer = c.answer;
    Bytes data = pattern(100);

    // Called directly because Transfer takes the length from its vector and could not pass -1.
    // Zero and negative lengths still send the command, and succeed without a block.
    EXPECT_EQ(raw_transfer(link, data.data(), c.length, record_progress, ask_cancel), c.expected);

    EXPECT_EQ(peer.commands, std::vector<std::string>{"transferraw " + std::to_string(c.length) + "\r"});
    EXPECT_TRUE(peer.data.empty()) << "no block written";
  }
}

TEST_F(RawTransferTest, CancelTellsTheBoxNothing) {
  RawTransferBox box(peer);
  int asked = 0;
  // The first question lets one block through, the second cancels.
  cancel_hook = [&] { return ++asked == 2 ? kCancelRequested : 0; };

  EXPECT_EQ(Transfer(pattern(2500)), kErrCancelled);

  EXPECT_EQ(sizes_of(box.blocks), std::vector<std::size_t>{1024});
  // 1024 bytes of block and 4 of CRC.
  EXPECT_EQ(peer.data.size(), 1028u) << "nothing after the first block and its CRC";
}

TEST_F(RawTransferTest, ShortWritesAreSendErrors) {
  for (const int failing : {0, 1}) {  // the block, or its CRC
    SCOPED_TRACE(failing);
    NextCase();
    RawPeer raw(line.peer);
    RawTransferBox box(raw);
    int writes = 0;
    // Takes the place of the box's own data handler, so the box only accepts the command and this
    // counts the writes that arrive: none when the block fails, one when its CRC does.
    raw.on_data = [&](RawPeer&, const Bytes&) { ++writes; };
    // The echoed command goes through; the chosen write after it fails.
    line.peer.on_write = [&, inner = line.peer.on_write](ScriptedPeer& s, const Bytes& bytes) {
      inner(s, bytes);
      // Set after the inner handler has dealt with the write in hand, so the failure hits the next
      // one. The "\r" ends the command, so the next write is the block; after the 500-byte block
      // it is the CRC.
      if (failing == 0 && bytes == bytes_of("\r")) line.peer.fail_writes = 1;
      if (failing == 1 && bytes.size() == 500) line.peer.fail_writes = 1;
    };
    Bytes data = pattern(500);

    EXPECT_EQ(raw_transfer(link, data.data(), 500, record_progress, ask_cancel), kErrSendData);
    EXPECT_EQ(writes, failing);
  }
}

// ---------------------------------------------------------------------------
// Burn.

struct Segment {
  std::string text;
  // In milliseconds from the arrival of the command, not from the segment before.
  std::uint32_t delay = 0;
};

struct BurnCase {
  const char* name;
  // "" leaves the command unanswered, so that reports can bring a late "O"; "-" turns the echo
  // off.
  std::string first;  // answer to "burn\r"
  int total;
  std::vector<Segment> reports;
  ErrorCode expected;
  std::vector<int> progress;
};

constexpr int kMiB = 1048576;

TEST_F(RawTransferTest, BurnReports) {
  // The four characters after B count KiB: B0512 of 1 MiB gives 50, B0100 gives 9 (9.76 rounded
  // down). Two more bytes complete the report, and F adds the final 100. The first answer, and the
  // rest of a B or E, must come in under 1 s; the wait for a report is 30 s and starts again with
  // each one, so F at 45 s is in time after a B at 20 s.
  const BurnCase cases[] = {
      {"B 0512 of 1 MiB, then F", "O", kMiB, {{"B0512xxF"}}, kOk, {50, 100}},
      {"other bytes are skipped", "O", kMiB, {{"zzB0256..q\r\nF"}}, kOk, {25, 100}},
      {"percentages are clamped", "O", 1024, {{"B9999xxB-001xxF"}}, kOk, {100, 0, 100}},
      {"total 0 gives no percentage", "O", 0, {{"B0512xxF"}}, kOk, {100}},
      {"E with its 8 bytes", "O", kMiB, {{"B0001xxE12345678"}}, kErrBurn, {0}},
      // Once the box has the command, silence leaves the result unknown.
      {"E without its 8 bytes", "O", kMiB, {{"E12345"}}, kErrBurnResultUnknown, {}},
      {"B without its 6 bytes", "O", kMiB, {{"B05"}}, kErrBurnResultUnknown, {}},
      {"B and its 6 bytes within 1 s", "O", kMiB, {{"B"}, {"0512xx", 999}, {"F", 999}}, kOk, {50, 100}},
      {"B and its 6 bytes after 1 s", "O", kMiB, {{"B"}, {"0512xx", 1000}}, kErrBurnResultUnknown, {}},
      {"E and its 8 bytes within 1 s", "O", kMiB, {{"E"}, {"12345678", 999}}, kErrBurn, {}},
      {"E and its 8 bytes after 1 s", "O", kMiB, {{"E"}, {"12345678", 1000}}, kErrBurnResultUnknown, {}},
      {"burn accepted just in time", "", kMiB, {{"O", 999}, {"F", 999}}, kOk, {100}},
      {"burn accepted too late", "", kMiB, {{"O", 1000}, {"F", 1000}}, kErrBurnResultUnknown, {}},
      {"silence", "O", kMiB, {}, kErrBurnResultUnknown, {}},
      {"report just in time", "O", kMiB, {{"F", 29999}}, kOk, {100}},
      {"report too late", "O", kMiB, {{"F", 30000}}, kErrBurnResultUnknown, {}},
      {"reports keep the wait going", "O", kMiB, {{"B0100xx", 20000}, {"F", 45000}}, kOk, {9, 100}},
      {"burn refused", "E", kMiB, {{"F"}}, kErrTargetError, {}},
      {"no answer to the command", "", kMiB, {}, kErrBurnResultUnknown, {}},
      {"command not echoed: never reached the box", "-", kMiB, {}, kErrSendCommand, {}},
  };
  for (const BurnCase& c : cases) {
    SCOPED_TRACE(c.name);
    NextTransfer();
    peer.on_data = nullptr;
    peer.echo = c.first == "-" ? RawPeer::Echo::kSilent : RawPeer::Echo::kFaithful;
    peer.on_command = [&](RawPeer& p, const std::string&) {
      p.Queue(c.first);
      for (const Segment& s : c.reports) p.Queue(s.text, s.delay);
    };

    EXPECT_EQ(raw_burn(link, c.total, record_progress), c.expected);

    // Without an echo the peer records no complete command, which is why that case ends in a send
    // error and not in an unknown result.
    EXPECT_EQ(peer.commands, c.first == "-" ? std::vector<std::string>{} : std::vector<std::string>{"burn\r"});
    EXPECT_EQ(progress(), c.progress);
    EXPECT_TRUE(peer.data.empty()) << "the burn sends nothing after its command";
  }
}

// A box that keeps sending something, but never the end of its burn, is
// waited for as long as any burn may take; then its result is unknown.
TEST_F(RawTransferTest, EndlessBurnReportsEndUnknownAfterTheBurnLimit) {
  peer.on_data = nullptr;
  peer.on_command = [&](RawPeer& p, const std::string&) {
    p.Queue("O");
    // Reports 10 s apart never let the 30 s wait run out, and they go on for a minute past the
    // limit, so only the overall limit can end the burn.
    for (std::uint32_t at = 10000; at <= timing::kBurnLimit.floor_ms + 60000; at += 10000) p.Queue("B0001xx", at);
  };
  const std::uint32_t start = line.clock.TickMs();

  EXPECT_EQ(raw_burn(link, kMiB, record_progress), kErrBurnResultUnknown);

  const std::uint32_t took = line.clock.TickMs() - start;
  EXPECT_GE(took, timing::kBurnLimit.floor_ms);
  // Leaves room for one more 10 s gap between reports, plus 1 s.
  EXPECT_LT(took, timing::kBurnLimit.floor_ms + 11000);
}

}  // namespace
}  // namespace protocol_test
