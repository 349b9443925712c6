// The raw generation's command opening, its one-byte answers, the version
// reply with the chunk list, and the reboot.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/raw_commands.h"
#include "tests/protocol/protocol_peers.h"

namespace protocol_test {
namespace {

// Part of the box's answer, readable `delay` ms after the command's "\r".
struct Segment {
  Bytes bytes;
  std::uint32_t delay = 0;
};

// Each test gets a fresh line with `box` hooked to it. The box echoes faithfully and takes the
// first write as the start of a command line until a test changes that.
class RawCommandTest : public ProtocolFixture {
 protected:
  // Constructed after the base class's `line`, because its constructor installs the write hook on
  // that line's peer.
  RawPeer box{line.peer};

  // Answers the next command with `segments`.
  void AnswerWith(std::vector<Segment> segments) {
    // The segments are captured by value, so the caller's vector may be gone when the command
    // runs. The hook fires once "\r" has been taken and its echo queued, so the answer stands
    // behind the echo and its delays count from that moment.
    box.on_command = [segments](RawPeer& peer, const std::string&) {
      for (const Segment& s : segments) peer.Queue(s.bytes, s.delay);
    };
  }
  // Makes the box ready for another command whatever the last one left behind: a refused echo
  // leaves half a line in the peer, a finished command leaves it in data mode. The old answer
  // stays installed, so a test calls AnswerWith afterwards.
  void NextCommand() {
    NextCase();
    box.ExpectCommand();
    box.echo = RawPeer::Echo::kFaithful;
    box.commands.clear();
    box.command_ticks.clear();
  }
};

// A command under test, the exact text it must put on the line, and the milliseconds it waits for
// its one-byte answer.
struct AnswerCommand {
  const char* name;
  std::string text;
  std::uint32_t timeout;
  std::function<ErrorCode()> run;
};

struct AnswerCase {
  const char* name;
  RawPeer::Echo echo;
  std::vector<Segment> answer;  // delay counted in excess of the time-out when `late`
  // When set, the test adds the command's time-out minus 1 to each delay, so that one table serves
  // commands with different time-outs.
  bool relative_to_timeout;
  ErrorCode expected;
};

// Runs the same answers against both commands, which differ only in their text and in how long
// they wait.
TEST_F(RawCommandTest, OneByteAnswers) {
  const AnswerCommand commands[] = {
      {"address", "address 4096\r", 1000, [&] { return raw_address(link, 4096); }},
      {"move", "move 3 4\r", 10000, [&] { return raw_move(link, 3, 4); }},
  };
  const AnswerCase cases[] = {
      {"O accepts", RawPeer::Echo::kFaithful, {{bytes_of("O"), 0}}, false, kOk},
      {"E is the box's error", RawPeer::Echo::kFaithful, {{bytes_of("E"), 0}}, false, kErrTargetError},
      {"any other byte is the box's error", RawPeer::Echo::kFaithful, {{bytes_of("o"), 0}}, false,
       kErrTargetError},
      {"silence times out", RawPeer::Echo::kFaithful, {}, false, kErrReadTimeout},
      {"just before the time-out", RawPeer::Echo::kFaithful, {{bytes_of("O"), 0}}, true, kOk},
      {"at the time-out", RawPeer::Echo::kFaithful, {{bytes_of("O"), 1}}, true, kErrReadTimeout},
      {"no echo", RawPeer::Echo::kSilent, {{bytes_of("O"), 0}}, false, kErrSendCommand},
      {"wrong echo", RawPeer::Echo::kWrong, {{bytes_of("O"), 0}}, false, kErrSendCommand},
  };
  for (const AnswerCommand& command : commands) {
    for (const AnswerCase& c : cases) {
      SCOPED_TRACE(std::string(command.name) + ": " + c.name);
      NextCommand();
      box.echo = c.echo;
      std::vector<Segment> answer = c.answer;
      for (Segment& s : answer) {
        // For "address" a delay of 0 becomes 999 ms and is still accepted, while 1 becomes 1000 ms
        // and is too late. For "move" the same two cases land at 9999 and 10000 ms.
        if (c.relative_to_timeout) s.delay += command.timeout - 1;
      }
      AnswerWith(answer);
      // Queued after NextCommand, whose drain would have removed it. If it survived the opening,
      // its "s" would stand in front of the first echoed character.
      line.peer.Queue("stale");  // left over from before: the opening discards it

      EXPECT_EQ(command.run(), c.expected);

      // The peer records a command only when "\r" reaches it, and a missing or wrong echo stops
      // the tool before that.
      if (c.echo == RawPeer::Echo::kFaithful) {
        ASSERT_EQ(box.commands.size(), 1u);
        EXPECT_EQ(box.commands[0], command.text);
      }
    }
  }
}

TEST_F(RawCommandTest, OpeningPausesThenDiscardsThenEchoes) {
  AnswerWith({{bytes_of("O")}});
  line.peer.Queue("junk");
  // Time is virtual, so the pause can be compared exactly.
  const std::uint32_t start = line.clock.TickMs();

  EXPECT_EQ(raw_address(link, 7), kOk);

  ASSERT_EQ(box.command_ticks.size(), 1u);
  EXPECT_EQ(box.command_ticks[0] - start, 100u) << "first character after the 100 ms pause";
  EXPECT_GE(line.peer.purge_rx_calls, 1);
  // The whole output is compared, so a stray byte before or after the command would fail here too.
  EXPECT_EQ(std::string(line.peer.written.begin(), line.peer.written.end()), "address 7\r");
}

// The limit applies to each character, not to the command: at 199 ms the seven characters of
// "reboot\r" take 1393 ms together and still pass.
TEST_F(RawCommandTest, EchoIsAllowedTwoHundredMillisecondsPerCharacter) {
  for (const std::uint32_t delay : {199u, 200u}) {
    SCOPED_TRACE(delay);
    NextCommand();
    box.echo = RawPeer::Echo::kSilent;
    // Echo each character late by `delay`.
    line.peer.on_write = [delay](ScriptedPeer& peer, const Bytes& bytes) { peer.Queue(bytes, delay); };
    AnswerWith({});

    const ErrorCode code = raw_reboot(link);

    // An echo arriving at exactly 200 ms already counts as missing.
    EXPECT_EQ(code, delay < 200 ? kOk : kErrSendCommand);
  }
}

TEST_F(RawCommandTest, RebootReadsNothingAfterItsEcho) {
  // One byte plus four make the 5 that must still be pending at the end; a command that waited for
  // an answer would have taken some of them.
  AnswerWith({{bytes_of("O")}, {bytes_of("more")}});
  const std::uint32_t start = line.clock.TickMs();

  EXPECT_EQ(raw_reboot(link), kOk);

  EXPECT_EQ(box.commands, std::vector<std::string>{"reboot\r"});
  EXPECT_EQ(line.peer.Pending(), 5u) << "the answer stays unread";
  EXPECT_EQ(line.clock.TickMs(), start) << "no pause before the reboot";
  EXPECT_GE(line.peer.purge_rx_calls, 1);
}

TEST_F(RawCommandTest, RebootWithoutEcho) {
  box.echo = RawPeer::Echo::kSilent;
  EXPECT_EQ(raw_reboot(link), kErrSendCommand);
  // The tool waits for each echo before sending the next character, so only the "r" was written.
  EXPECT_EQ(line.peer.written, bytes_of("r")) << "stops at the first character";
}

// ---------------------------------------------------------------------------
// "version -r": optional version word, length, block, CRC.

Bytes block_with_crc(const Bytes& block) { return concat({block, be32(crc_of(block))}); }

// Fills up with zero bytes. `bytes` is a copy, so the caller's block keeps its size.
Bytes padded(Bytes bytes, std::size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

// A reply to "version -r" and what must be left in both outputs. Segment delays count from the end
// of the command, not from the segment before.
struct VersionCase {
  const char* name;
  std::vector<Segment> answer;
  ErrorCode expected;
  std::uint32_t version;
  std::uint32_t chunks;        // list.count afterwards
  std::size_t left_unread;     // bytes of the answer the tool must not take
};

// Start values that no case's reply carries, so an output that was never written can be told from
// one set to 0.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;
constexpr std::uint32_t kCountBefore = 99;

// The first word is a version only if it is 0xB7 followed by 0x21 or more; otherwise it is already
// the length and the version is 0. So B7 20 reads as a length of 46880, above the 2048 the buffer
// holds, and the 130 bytes and 4 of CRC behind it stay unread. The late cases fix the waits: 1000
// ms for the first word, 100 for the length, 5000 for the block and 100 for the CRC.
std::vector<VersionCase> version_cases() {
  const Bytes one = chunk_payload(1);
  const Bytes two = chunk_payload(2);
  // A record takes 128 bytes, so 15 of them and the two leading bytes make 1922. The 126 zeros
  // that fill the block are too few for a sixteenth record.
  const Bytes full = padded(chunk_payload(15), 2048);
  Bytes bad_crc = block_with_crc(two);
  // Damages only the CRC, the last 4 bytes; the block in front of it stays valid.
  bad_crc.back() ^= 0x80;
  return {
      {"version word, then length", {{concat({Bytes{0xB7, 0x21}, be16(130), block_with_crc(one)})}}, kOk, 0x21, 1,
       0},
      {"higher version", {{concat({Bytes{0xB7, 0x2F}, be16(258), block_with_crc(two)})}}, kOk, 0x2F, 2, 0},
      {"no version word", {{concat({Bytes{0x00, 0x82}, block_with_crc(one)})}}, kOk, 0, 1, 0},
      {"block that fills the buffer", {{concat({be16(2048), block_with_crc(full)})}}, kOk, 0, 15, 0},
      {"empty block", {{concat({be16(0), be32(0xFFFFFFFF)})}}, kOk, 0, 0, 0},
      {"B7 20 is a length, too long", {{concat({Bytes{0xB7, 0x20}, block_with_crc(one)})}}, kErrTargetUnrecognised,
       0, kCountBefore, 134},
      {"block longer than the buffer", {{concat({Bytes{0xB7, 0x21}, be16(2049), block_with_crc(padded({}, 2049))})}},
       kErrTargetUnrecognised, 0x21, kCountBefore, 2053},
      {"CRC differs", {{concat({Bytes{0xB7, 0x21}, be16(258), bad_crc})}}, kErrReadData, 0x21, kCountBefore, 0},
      {"no answer", {}, kErrReadTimeout, kUntouched, kCountBefore, 0},
      {"first word late", {{Bytes{0x00, 0x82}, 1000}}, kErrReadTimeout, kUntouched, kCountBefore, 2},
      {"length missing", {{Bytes{0xB7, 0x21}}}, kErrReadTimeout, 0x21, kCountBefore, 0},
      {"length just in time", {{Bytes{0xB7, 0x21}}, {be16(130), 99}, {block_with_crc(one), 99}}, kOk, 0x21, 1, 0},
      {"length late", {{Bytes{0xB7, 0x21}}, {be16(130), 100}}, kErrReadTimeout, 0x21, kCountBefore, 2},
      {"block just in time", {{be16(130)}, {block_with_crc(one), 4999}}, kOk, 0, 1, 0},
      {"block late", {{be16(130)}, {block_with_crc(one), 5000}}, kErrReadTimeout, 0, kCountBefore, 134},
      {"CRC late", {{concat({be16(130), one})}, {be32(crc_of(one)), 100}}, kErrReadTimeout, 0, kCountBefore, 4},
  };
}

TEST_F(RawCommandTest, VersionReply) {
  for (const VersionCase& c : version_cases()) {
    SCOPED_TRACE(c.name);
    NextCommand();
    AnswerWith(c.answer);
    std::uint32_t version = kUntouched;
    ChunkList list;
    list.count = kCountBefore;

    EXPECT_EQ(raw_version(link, &version, &list), c.expected);

    EXPECT_EQ(box.commands, std::vector<std::string>{"version -r\r"});
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(list.count, c.chunks);
    // Longer than the longest delay in the table, 5000 ms, so segments that came too late for the
    // tool have arrived and are counted as unread.
    line.clock.Advance(10000);
    EXPECT_EQ(line.peer.BytesWaiting(), static_cast<int>(c.left_unread));
  }
}

TEST_F(RawCommandTest, VersionFillsTheChunkList) {
  AnswerWith({{concat({Bytes{0xB7, 0x21}, be16(258), block_with_crc(chunk_payload(2))})}});
  std::uint32_t version = 0;
  ChunkList list;

  EXPECT_EQ(raw_version(link, &version, &list), kOk);

  // The payload's first byte, 5, stands for 2 MiB; its second, 0x42, is handed on as it is.
  EXPECT_EQ(list.flash_size, 0x200000u);
  EXPECT_EQ(list.aux_byte, 0x42u);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.chunks[0].id, kChunkIdBootloader);
  EXPECT_EQ(std::string(list.chunks[0].version), "v0");
  // Record 1 has length 0x1000 * 2 = 0x2000, and chunk_record stores the length plus 16 in the
  // field behind it: 0x2010.
  EXPECT_EQ(list.chunks[1].next_offset, 0x2010u);
}

TEST_F(RawCommandTest, VersionWithoutEcho) {
  box.echo = RawPeer::Echo::kSilent;
  std::uint32_t version = kUntouched;
  ChunkList list;
  EXPECT_EQ(raw_version(link, &version, &list), kErrSendCommand);
  // The version is written only from a reply, so a failed opening leaves the caller's value alone.
  EXPECT_EQ(version, kUntouched);
}

}  // namespace
}  // namespace protocol_test
