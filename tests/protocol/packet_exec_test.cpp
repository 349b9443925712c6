// Command exchanges of the packet generation: attempts, re-sends, logs,
// data replies, and the time-out of every command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/packet_commands.h"
#include "tests/protocol/protocol_peers.h"

namespace protocol_test {
namespace {

// How the box answers one command packet.
enum class Answer {
  kStatus,         // a status reply with `status` and `value`
  kSilent,         // nothing
  kOtherSequence,  // a status-0 reply of another command
  kData,           // a data reply: block 0, then `value` big-endian
  kShortStatus,    // a status packet with 4 data bytes
};

// status and value count only for kStatus; kData takes its four payload bytes from value, and the
// other answers ignore both.
struct Reply {
  Answer answer = Answer::kSilent;
  std::uint8_t status = 0;
  std::uint32_t value = 0;
};

Reply status(std::uint8_t s, std::uint32_t value = 0) { return {Answer::kStatus, s, value}; }
// Status 1 carries an error code in value, which is the result the exchange is expected to return:
// failure(0x10003) makes packet_exec return 0x10003.
Reply failure(std::uint32_t value) { return status(1, value); }
const Reply kSilence{Answer::kSilent};
const Reply kOtherSequence{Answer::kOtherSequence};
Reply data(std::uint32_t value) { return {Answer::kData, 0, value}; }
const Reply kShortStatus{Answer::kShortStatus};

// Answers the n-th command packet with script[n], later ones with `otherwise`.
void answer_commands(PacketPeer& box, std::vector<Reply> script, Reply otherwise) {
  // The script is captured by copy because the handler runs long after this function has returned.
  // The counter n lives in the handler, so installing a new one starts again at the first entry.
  box.on_packet = [script, otherwise, n = std::size_t{0}](PacketPeer& peer, const SentPacket& packet) mutable {
    // Packets of another kind use up no script entry, so n counts command sends, re-sends
    // included.
    if (packet.kind != PKT_COMMAND) return;
    const Reply reply = n < script.size() ? script[n] : otherwise;
    ++n;
    switch (reply.answer) {
      case Answer::kStatus: peer.Status(packet, reply.status, reply.value); break;
      case Answer::kSilent: break;
      // The status is a success, so the wrong sequence number is the one reason to reject this
      // reply.
      case Answer::kOtherSequence: peer.Queue(status_packet(packet.sequence + 7, kStatusOk, 0)); break;
      case Answer::kData: peer.Data(packet, 0, be32(reply.value)); break;
      case Answer::kShortStatus:
        // The sequence number fits and the first byte is 0, which would read as success if the
        // length were not checked.
        peer.Queue(wire_packet(PKT_STATUS, packet.sequence, 0, Bytes{0, 0, 0, 0}));
        break;
    }
  };
}

// Both arguments bring their own line ends: a known error text ends in \r\n and the command in \r.
// The log is compared byte for byte, so neither may be trimmed.
LogLine retry_line(const std::string& error_text, const std::string& command) {
  return {0, "\r\n->Error:" + error_text + " in execute command:" + command + " Retry."};
}
// The first failed attempt logs the retry line and each later one a dot. kOkLine follows when an
// attempt after that succeeds.
const LogLine kDot{0, "."};
const LogLine kOkLine{0, "OK"};

// script and otherwise describe the box, the remaining fields what the caller must see. sends
// counts command packets with the first one included, and logs must match in order and number.
struct ExecCase {
  const char* name;
  std::vector<Reply> script;
  Reply otherwise;
  ErrorCode expected;
  int sends;
  std::vector<LogLine> logs;
};

const std::string kMove = "move 1 2\r";

std::vector<ExecCase> exec_cases() {
  const std::vector<LogLine> no_logs;
  // Status 0, 2 and 3 all end the exchange with kOk. A failure code from 0x10000 up ends it at
  // once, while a lower one is sent again until five sends are used; 0xFFFF and 0x10000 pin both
  // sides of that border. Two failures then success gives three sends: the first logs the retry
  // line, the second a dot, the third OK. Five failures give the retry line and four dots, with no
  // OK.
  return {
      {"status 0", {}, status(0), kOk, 1, no_logs},
      {"status 2", {}, status(2), kOk, 1, no_logs},
      {"status 3", {}, status(3), kOk, 1, no_logs},
      {"two failures then success",
       {failure(33), failure(33)},
       status(0),
       kOk,
       3,
       {retry_line("Command not recognize!\r\n", kMove), kDot, kOkLine}},
      {"bootloader code ends at once", {}, failure(0x10003), 0x10003, 1, no_logs},
      {"lowest bootloader code ends at once", {}, failure(0x10000), 0x10000, 1, no_logs},
      {"low code on every attempt",
       {},
       failure(33),
       33,
       5,
       {retry_line("Command not recognize!\r\n", kMove), kDot, kDot, kDot, kDot}},
      {"code without text is retried",
       {},
       failure(0xFFFF),
       0xFFFF,
       5,
       {retry_line("", kMove), kDot, kDot, kDot, kDot}},
      {"silence, then success",
       {kSilence},
       status(0),
       kOk,
       2,
       {retry_line("No Packet receive!\r\n", kMove), kOkLine}},
      {"reply of another command", {}, kOtherSequence, kErrPacketNotRecognised, 5,
       {retry_line("Packet not recognize!\r\n", kMove), kDot, kDot, kDot, kDot}},
      {"data instead of status", {data(1)}, status(0), kOk, 2,
       {retry_line("Packet not recognize!\r\n", kMove), kOkLine}},
      {"status of four bytes", {kShortStatus}, status(0), kOk, 2,
       {retry_line("Packet not recognize!\r\n", kMove), kOkLine}},
      {"failure without a code still fails", {}, failure(0), kErrGeneric, 5,
       {retry_line("Generic error!\r\n", kMove), kDot, kDot, kDot, kDot}},
      {"unknown status fails with its value", {status(4, 7)}, status(0), kOk, 2,
       {retry_line("Target not connect or target is error status!\r\n", kMove), kOkLine}},
  };
}

class PacketExecTest : public ProtocolFixture {
 protected:
  // The base class is constructed first, so line.peer exists by the time box attaches to it.
  PacketPeer box{line.peer};
};

TEST_F(PacketExecTest, AttemptsResultsAndLogs) {
  for (const ExecCase& c : exec_cases()) {
    SCOPED_TRACE(c.name);
    NextCase();
    // One box serves every case, so packets of the case before would otherwise be counted in this
    // one.
    box.sent.clear();
    answer_commands(box, c.script, c.otherwise);
    // Read before the call, because packet_exec opens a new sequence number, one above the link's
    // current one.
    const std::uint32_t sequence = link.pkt_sequence + 1;

    EXPECT_EQ(packet_exec(link, kMove.c_str(), 10000), c.expected);

    const std::vector<SentPacket> sends = box.OfKind(PKT_COMMAND);
    ASSERT_EQ(static_cast<int>(sends.size()), c.sends);
    for (std::size_t i = 0; i < sends.size(); ++i) {
      EXPECT_EQ(sends[i].Text(), kMove);
      EXPECT_EQ(sends[i].sequence, sequence) << "a re-send keeps the sequence";
      // Attempts count from 0: the third send of a case must carry attempt 2 under an unchanged
      // sequence number.
      EXPECT_EQ(sends[i].attempt, i) << "each re-send raises the attempt";
    }
    EXPECT_EQ(logs(), c.logs);
  }
}

// A write that fails on the PC side is handled like a missing answer: it uses up an attempt and
// the command goes out again. The box sees a single packet, and its attempt number 1 shows that
// the lost send was counted.
TEST_F(PacketExecTest, FailedSendCostsOneAttempt) {
  answer_commands(box, {}, status(0));
  line.peer.fail_writes = 1;  // the first header does not go out
  const std::uint32_t sequence = link.pkt_sequence + 1;

  EXPECT_EQ(packet_exec(link, "reboot\r", 1000), kOk);

  const std::vector<SentPacket> sends = box.OfKind(PKT_COMMAND);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].sequence, sequence);
  EXPECT_EQ(sends[0].attempt, 1);
  // The failed write logs its own line first, then the exchange adds its usual retry line with the
  // matching error text, and OK for the second attempt.
  const std::vector<LogLine> expected{{0, "\r\n->Error:Send Packet Header Error!"},
                                      retry_line("Send packet head error!\r\n", "reboot\r"), kOkLine};
  EXPECT_EQ(logs(), expected);
}

TEST_F(PacketExecTest, QuietExchangeOnlyResendsAndLogsNothing) {
  // One script spans both calls. The first three entries serve packet_exec, which ends on status
  // 2; the quiet exchange then meets failure(33) and, on its second send, the fallback status 0.
  answer_commands(box, {failure(33), kSilence, status(2), failure(33)}, status(0));
  ASSERT_EQ(packet_exec(link, "burn\r", 2000), kOk);
  box.sent.clear();
  // The first exchange had two failed attempts and logged them, so the log must be emptied for the
  // check at the end to speak of the quiet exchange alone.
  logs_.clear();
  // Taken after the first exchange and without adding 1: the quiet exchange repeats that command
  // under the same sequence number instead of opening a new one.
  const std::uint32_t sequence = link.pkt_sequence;
  const std::uint8_t attempt = link.pkt_attempt;

  EXPECT_EQ(packet_exec_quiet(link, "burn\r", 2000), kOk);

  const std::vector<SentPacket> sends = box.OfKind(PKT_COMMAND);
  ASSERT_EQ(sends.size(), 2u);
  for (std::size_t i = 0; i < sends.size(); ++i) {
    EXPECT_EQ(sends[i].sequence, sequence);
    // Attempt numbers go on from the link's counter and do not restart at 0. The cast wraps the
    // sum to one byte, the width of the counter it is compared with.
    EXPECT_EQ(sends[i].attempt, static_cast<std::uint8_t>(attempt + 1 + i));
  }
  EXPECT_TRUE(logs().empty());
}

// Quiet exchanges keep the limits of the logged ones: a low code is tried five times and then
// returned, and a code from 0x10000 up is returned after a single send.
TEST_F(PacketExecTest, QuietExchangeReturnsTheLastCode) {
  answer_commands(box, {}, failure(33));
  EXPECT_EQ(packet_exec_quiet(link, "burn\r", 2000), kErrCommandNotRecognised);
  EXPECT_EQ(box.OfKind(PKT_COMMAND).size(), 5u);
  answer_commands(box, {}, failure(0x10004));
  box.sent.clear();
  EXPECT_EQ(packet_exec_quiet(link, "burn\r", 2000), 0x10004);
  EXPECT_EQ(box.OfKind(PKT_COMMAND).size(), 1u);
  EXPECT_TRUE(logs().empty());
}

// Replies left waiting from earlier must be dropped before a command goes out. The box really
// answers with 0x10004, so any other result means that a stale reply was taken for the answer.
TEST_F(PacketExecTest, StaleInputIsDiscardedFirst) {
  const struct {
    const char* name;
    std::function<ErrorCode()> run;
  } exchanges[] = {
      {"exec", [&] { return packet_exec(link, "address 0\r", 1000); }},
      {"quiet", [&] { return packet_exec_quiet(link, "burn\r", 2000); }},
      {"data", [&] {
         std::uint8_t buffer[kReplyBufferSize];
         std::uint32_t length = 0;
         return packet_exec_data(link, "version\r", 1000, &length, buffer);
       }},
  };
  for (const auto& e : exchanges) {
    SCOPED_TRACE(e.name);
    NextCase();
    answer_commands(box, {}, failure(0x10004));
    // A reply that would fit the coming command, already waiting.
    for (std::uint32_t ahead = 0; ahead <= 1; ++ahead) {
      // packet_exec and packet_exec_data open the next sequence number, which ahead 1 matches,
      // while the quiet exchange stays on the current one, which ahead 0 matches. A status and a
      // data packet are queued for each, so every kind of exchange has a stale reply of the type
      // it looks for.
      line.peer.Queue(status_packet(link.pkt_sequence + ahead, kStatusOk, 0));
      line.peer.Queue(data_packet(link.pkt_sequence + ahead, 0, be32(1)));
    }
    EXPECT_EQ(e.run(), 0x10004);
  }
}

struct DataCase {
  const char* name;
  std::vector<Reply> script;
  Reply otherwise;
  ErrorCode expected;
  std::uint32_t version;  // version_out afterwards
  // Per send: true when it opened a new sequence number.
  std::vector<bool> fresh;
  std::vector<LogLine> logs;
};

const std::string kVersion = "version\r";
// Differs from every version the box sends here, so finding it afterwards proves that a failed
// exchange wrote nothing to the output.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;

std::vector<DataCase> data_cases() {
  // An exchange that wants data rejects status 0 and 2 as unrecognised packets and sends again
  // under the same sequence number. Status 3 is different: the next send opens a new sequence
  // number and no retry line is logged, though data that arrives afterwards still logs OK. Five
  // times status 3 returns kErrCommandExecuted.
  return {
      {"version in bytes 4 to 7", {}, data(0x31), kOk, 0x31, {true}, {}},
      {"status 0 is no data", {}, status(0), kErrPacketNotRecognised, kUntouched,
       {true, false, false, false, false},
       {retry_line("Packet not recognize!\r\n", kVersion), kDot, kDot, kDot, kDot}},
      {"status 2 is no data", {status(2)}, data(0x30), kOk, 0x30, {true, false},
       {retry_line("Packet not recognize!\r\n", kVersion), kOkLine}},
      {"status 3 on every attempt", {}, status(3), kErrCommandExecuted, kUntouched,
       {true, true, true, true, true}, {}},
      {"status 3 once, then data", {status(3)}, data(0x31), kOk, 0x31, {true, true}, {kOkLine}},
      {"bootloader code ends at once", {}, failure(0x10005), 0x10005, kUntouched, {true}, {}},
      {"low code, then data", {failure(33)}, data(0x32), kOk, 0x32, {true, false},
       {retry_line("Command not recognize!\r\n", kVersion), kOkLine}},
      {"reply of another command", {kOtherSequence, kOtherSequence}, data(0x31), kOk, 0x31,
       {true, false, false}, {retry_line("Packet not recognize!\r\n", kVersion), kDot, kOkLine}},
  };
}

TEST_F(PacketExecTest, VersionExchange) {
  for (const DataCase& c : data_cases()) {
    SCOPED_TRACE(c.name);
    NextCase();
    box.sent.clear();
    answer_commands(box, c.script, c.otherwise);
    std::uint32_t version = kUntouched;
    // Left at the current number because the loop below adds 1 for each fresh send, the first
    // included.
    std::uint32_t sequence = link.pkt_sequence;

    EXPECT_EQ(packet_version(link, &version), c.expected);

    EXPECT_EQ(version, c.version);
    const std::vector<SentPacket> sends = box.OfKind(PKT_COMMAND);
    // Must stop the test on a mismatch, since the loop indexes c.fresh by the number of sends.
    ASSERT_EQ(sends.size(), c.fresh.size());
    std::uint8_t attempt = 0;
    for (std::size_t i = 0; i < sends.size(); ++i) {
      EXPECT_EQ(sends[i].Text(), kVersion);
      // For {true, false, false} from sequence s, the sends must carry s+1 with attempts 0, 1 and
      // 2. For {true, true} they carry s+1 and s+2, both with attempt 0.
      if (c.fresh[i]) {
        ++sequence;
        attempt = 0;
      } else {
        ++attempt;
      }
      EXPECT_EQ(sends[i].sequence, sequence) << "send " << i;
      EXPECT_EQ(sends[i].attempt, attempt) << "send " << i;
    }
    EXPECT_EQ(logs(), c.logs);
  }
}

TEST_F(PacketExecTest, DataReplyIsCopiedWithItsLength) {
  const Bytes payload = chunk_payload(3);
  box.on_packet = [&](PacketPeer& peer, const SentPacket& p) { peer.Data(p, 0, payload); };
  std::uint8_t buffer[kReplyBufferSize] = {};
  std::uint32_t length = 0;

  EXPECT_EQ(packet_exec_data(link, "chunk\r", 5000, &length, buffer), kOk);

  // The four bytes of the block number are copied along and counted, so a caller finds the payload
  // at buffer + 4 and its size as length - 4.
  ASSERT_EQ(length, payload.size() + 4);
  EXPECT_EQ(read_be32(buffer), 0u);
  EXPECT_EQ(Bytes(buffer + 4, buffer + length), payload);
}

// The block number takes bytes 0 to 3 of the reply, so parsing from byte 0 would shift every field
// below by four bytes.
TEST_F(PacketExecTest, ChunkListIsParsedFromByteFour) {
  box.on_packet = [](PacketPeer& peer, const SentPacket& p) { peer.Data(p, 0, chunk_payload(2)); };
  ChunkList list;

  EXPECT_EQ(packet_chunk(link, &list), kOk);

  EXPECT_EQ(box.Commands(), std::vector<std::string>{"chunk\r"});
  EXPECT_EQ(list.flash_size, 0x200000u);
  EXPECT_EQ(list.aux_byte, 0x42u);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.chunks[0].id, kChunkIdBootloader);
  EXPECT_EQ(list.chunks[1].id, kChunkIdMainCode + 1);
  EXPECT_EQ(std::string(list.chunks[1].name), "chunk1");
  EXPECT_EQ(list.chunks[1].length, 0x2000u);
}

// Replies of 0 and 3 bytes are both shorter than the block number. Subtracting 4 from such a
// length without a check would wrap below zero.
TEST_F(PacketExecTest, ChunkReplyTooShortForItsBlockNumber) {
  for (const Bytes& reply : {Bytes{}, Bytes{0, 0, 0}}) {
    SCOPED_TRACE(reply.size());
    box.on_packet = [&](PacketPeer& peer, const SentPacket& p) {
      // Built by hand, because a reply made with peer.Data would carry the block number that has
      // to be missing here.
      peer.Queue(wire_packet(PKT_DATA, p.sequence, 0, reply));
    };
    ChunkList list;
    // A value no parse of these replies could give, so it shows whether the list was touched.
    list.count = 9;

    EXPECT_EQ(packet_chunk(link, &list), kErrPacketNotRecognised);
    EXPECT_EQ(list.count, 9u) << "nothing parsed";
  }
}

TEST_F(PacketExecTest, ChunkExchangeFailureIsReturned) {
  answer_commands(box, {}, failure(0x10003));
  ChunkList list;
  list.count = 4;
  EXPECT_EQ(packet_chunk(link, &list), 0x10003);
  EXPECT_EQ(list.count, 4u);
}

// Every command waits exactly its own time for the first reply.
struct TimeoutCase {
  const char* name;
  std::string command;
  std::uint32_t timeout;
  // Chooses the reply that fits the command: a data packet for version and chunk, a status for the
  // others.
  bool data_reply;
  std::function<ErrorCode()> run;
};

std::vector<TimeoutCase> timeout_cases(BoxLink& link, const ProgressCallback& progress,
                                       const CancelCallback& cancel) {
  // The returned functions run after this one has ended, so the buffers they write to are static.
  // The callbacks are captured by copy for the same reason; link is held by reference and must
  // outlive the cases.
  static std::uint8_t transfer_data[1];
  static std::uint8_t dump_buffer[16];
  static int dump_length = 0;
  static ChunkList list;
  static std::uint32_t version = 0;
  return {
      {"version", "version\r", 1000, true, [&link] { return packet_version(link, &version); }},
      {"chunk", "chunk\r", 5000, true, [&link] { return packet_chunk(link, &list); }},
      {"address", "address 4096\r", 1000, false, [&link] { return packet_address(link, 4096); }},
      {"move", "move 3 4\r", 10000, false, [&link] { return packet_move(link, 3, 4); }},
      {"reboot", "reboot\r", 1000, false, [&link] { return packet_reboot(link); }},
      {"burn", "burn\r", 2000, false, [&link, progress] { return packet_burn(link, 100, progress); }},
      {"dump", "dump 16 32\r", 1000, false,
       [&link, progress, cancel] {
         return packet_dump(link, dump_buffer, &dump_length, progress, cancel, 16, 32);
       }},
      {"transfer", "transfer 0\r", 1000, false,
       [&link, progress, cancel] { return packet_transfer(link, transfer_data, 0, progress, cancel); }},
  };
}

TEST_F(PacketExecTest, EachCommandWaitsItsTimeOut) {
  for (const TimeoutCase& c : timeout_cases(link, record_progress, ask_cancel)) {
    for (const bool in_time : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (in_time ? " in time" : " too late"));
      NextCase();
      cancel_hook = [] { return kCancelRequested; };  // ends the dump right after its command
      box.sent.clear();
      // The limit itself already counts as too late: with 1000 ms, a reply after 999 ms is
      // accepted and one after 1000 ms is missed.
      const std::uint32_t delay = in_time ? c.timeout - 1 : c.timeout;
      box.on_packet = [&](PacketPeer& peer, const SentPacket& p) {
        if (p.kind != PKT_COMMAND) return;
        // Only the first attempt is delayed. A re-send is answered at once, so a late case needs
        // no further time-out to finish.
        const std::uint32_t wait = p.attempt == 0 ? delay : 0;
        if (c.data_reply) {
          // One payload serves both data commands: the leading word gives version its number, and
          // the chunk list after it is there for size, not for a correct parse.
          peer.Data(p, 0, concat({be32(0x31), chunk_payload(1)}), wait);
        } else {
          peer.Status(p, kStatusOk, 0, wait);
          peer.Status(p, kStatusFinished, 0, wait);  // ends a burn's wait for reports
        }
      };

      // The result is ignored on purpose: the dump is cancelled by the hook and the chunk reply is
      // not well formed, so only the number of sends tells about the time-out.
      c.run();

      const std::vector<std::string> commands = box.Commands();
      ASSERT_FALSE(commands.empty());
      EXPECT_EQ(commands[0], c.command);
      if (in_time) {
        EXPECT_EQ(commands.size(), 1u) << "answered just before the time-out";
      } else {
        EXPECT_GT(commands.size(), 1u) << "answered at the time-out: sent again";
      }
    }
  }
}

}  // namespace
}  // namespace protocol_test
