// The handshake in virtual time against a scripted bootloader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "tests/support/bytes.h"
#include "tests/support/scripted_peer.h"

namespace {

using test_bytes::Bytes;
using test_bytes::bytes_of;
using test_bytes::concat;

// The box compares a whole received line with this text, carriage return included, so a partial
// line such as "c\r" never counts as the command.
const std::string kCommand = "comtest 18\r";

Bytes probe() { return Bytes(kHandshakeProbe, kHandshakeProbe + kHandshakeProbeLength); }

// 0xFF - b flips every bit of the byte: 'A', 0x41, becomes 0xBE. Applying it twice gives the
// original bytes back.
Bytes complement(const Bytes& bytes) {
  Bytes out;
  for (std::uint8_t b : bytes) out.push_back(static_cast<std::uint8_t>(0xFF - b));
  return out;
}

// How the box treats the command characters of one attempt.
enum class Echo { kFaithful, kSilent, kWrong };
// What the box answers to the probe of one attempt.
enum class Reply {
  kEcho,          // the probe unchanged
  kComplement,    // every byte inverted
  kGarbage,       // 18 bytes that match neither
  kMixed,         // first half echoed, second half inverted
  kOneByteOff,    // the complement with its last byte wrong
  kShort,         // only 17 of the 18 bytes
  kLate,          // the echo, but after the 200 ms reply window
  kJustInTime,    // the echo, shortly before the window closes
  kNone,          // nothing
  kFailProbeWrite // the line refuses the probe bytes
};

// The defaults describe a box that echoes the command but leaves the probe unanswered. A bare {}
// in a script therefore stands for an attempt that runs into the reply timeout.
struct Attempt {
  Echo echo = Echo::kFaithful;
  Reply reply = Reply::kNone;
};

// A bootloader on the far end: takes a command line by line, echoing its
// characters as told, then answers the probe as the script of that attempt says.
class ScriptedBootloader {
 public:
  // The write hook captures this, so the box must stay at one address and the peer must outlive
  // it. That is why copying is deleted below. An attempt beyond the end of the script follows
  // `otherwise`.
  ScriptedBootloader(ScriptedPeer& peer, std::vector<Attempt> script, Attempt otherwise = {})
      : peer_(peer), script_(std::move(script)), otherwise_(otherwise) {
    peer.on_write = [this](ScriptedPeer& p, const Bytes& bytes) { OnWrite(p, bytes); };
  }
  // Takes the hook off again, because the peer outlives the box and a later write would otherwise
  // call into a destroyed object.
  ~ScriptedBootloader() { peer_.on_write = nullptr; }
  ScriptedBootloader(const ScriptedBootloader&) = delete;
  ScriptedBootloader& operator=(const ScriptedBootloader&) = delete;

  std::vector<std::string> lines;  // every line received, with its carriage return
  std::vector<Bytes> probes;       // every probe received

 private:
  const Attempt& Current() const { return index_ < script_.size() ? script_[index_] : otherwise_; }

  // Switches between two states. Outside the probe state, bytes are collected into a command line
  // however the writes are split; in the probe state one whole write is taken as the probe. The
  // probe must therefore arrive in a single write.
  void OnWrite(ScriptedPeer& peer, const Bytes& bytes) {
    if (awaiting_probe_) {
      awaiting_probe_ = false;
      probes.push_back(bytes);
      // The reply has to be looked up before index_ moves on, or the probe would be answered with
      // the script entry of the next attempt.
      Answer(peer, bytes, Current().reply);
      ++index_;
      return;
    }
    for (std::uint8_t b : bytes) TakeCommandByte(peer, b);
  }

  // Echoes each byte as the current attempt says and judges the line at its carriage return. A
  // line that is not the full, faithfully echoed command ends the attempt there, so the "c\r" left
  // by a missing echo uses up exactly one script entry.
  void TakeCommandByte(ScriptedPeer& peer, std::uint8_t b) {
    const Attempt& attempt = Current();
    if (attempt.echo == Echo::kFaithful) peer.Queue(Bytes{b});
    // Flipping bit 0x20 always gives a different byte: 'c' comes back as 'C', and the carriage
    // return 0x0D as 0x2D.
    if (attempt.echo == Echo::kWrong) peer.Queue(Bytes{static_cast<std::uint8_t>(b ^ 0x20)});
    line_.push_back(static_cast<char>(b));
    if (b != '\r') return;
    lines.push_back(line_);
    const bool complete = line_ == kCommand && attempt.echo == Echo::kFaithful;
    line_.clear();
    // The write after the command is the probe, so one failing write hits just that.
    // awaiting_probe_ stays false and the probe branch of OnWrite is not reached, so the script
    // has to advance here.
    if (complete && attempt.reply == Reply::kFailProbeWrite) {
      peer.fail_writes = 1;
      ++index_;
    } else if (complete) {
      awaiting_probe_ = true;
    } else {
      ++index_;
    }
  }

  // Starts from a copy of the received probe and changes it as the reply kind asks. The kinds that
  // return early either queue with their own delay or send nothing; the others fall through to the
  // immediate Queue at the end.
  static void Answer(ScriptedPeer& peer, const Bytes& received, Reply reply) {
    Bytes answer = received;
    switch (reply) {
      case Reply::kEcho:
        break;
      case Reply::kComplement:
        answer = complement(received);
        break;
      case Reply::kGarbage:
        // The answer keeps the full length of the probe, so it has to be rejected for its content
        // and not for missing bytes.
        answer.assign(received.size(), 'x');
        break;
      case Reply::kMixed: {
        const Bytes inverted = complement(received);
        // 9 is half of the 18 probe bytes: bytes 0 to 8 stay as sent and bytes 9 to 17 are
        // inverted. A check that looked at one half alone would take this for a valid answer.
        std::copy(inverted.begin() + 9, inverted.end(), answer.begin() + 9);
        break;
      }
      case Reply::kOneByteOff:
        answer = complement(received);
        // Flips the lowest bit of the last byte, leaving the first 17 bytes a perfect complement.
        // A comparison that stops one byte early would accept it.
        answer.back() = static_cast<std::uint8_t>(answer.back() ^ 1);
        break;
      case Reply::kShort:
        answer.pop_back();
        break;
      case Reply::kLate:
        peer.Queue(answer, 250);
        return;
      case Reply::kJustInTime:
        peer.Queue(answer, 190);
        return;
      case Reply::kNone:
      case Reply::kFailProbeWrite:
        return;
    }
    peer.Queue(answer);
  }

  ScriptedPeer& peer_;
  std::vector<Attempt> script_;
  Attempt otherwise_;
  std::size_t index_ = 0;
  std::string line_;
  bool awaiting_probe_ = false;
};

// Start value of `version`. Tests that end without a verdict compare against it to show that
// stb_sync left the caller's variable alone.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;

class HandshakeTest : public ::testing::Test {
 protected:
  // Before each case of a table.
  void ResetCallbacks() {
    cancel_calls = 0;
    cancel_on_call = 0;
    cancel_other_value = 0;
    progress_values.clear();
  }

  ErrorCode Sync() { return stb_sync(link, &version, record_progress, counting_cancel); }
  // The cancel callback is asked once per attempt.
  int Attempts() const { return cancel_calls; }

  // Must be declared before `link`, which is a reference into it; members are initialised in the
  // order of their declaration.
  BasicVirtualLine<BoxLink> line;
  BoxLink& link = line.link;
  std::uint32_t version = kUntouched;
  int cancel_calls = 0;
  int cancel_on_call = 0;  // 0: never
  // What the cancel callback returns on the calls that do not request the cancel.
  int cancel_other_value = 0;
  std::vector<int> progress_values;
  // Counts before it compares, so the first call is number 1 and a cancel_on_call of 0 can never
  // match.
  const CancelCallback counting_cancel = [this] {
    ++cancel_calls;
    return cancel_calls == cancel_on_call ? kCancelRequested : cancel_other_value;
  };
  const ProgressCallback record_progress = [this](int value) { progress_values.push_back(value); };
};

TEST(HandshakeProbe, IsEighteenPrintableCharacters) {
  ASSERT_EQ(std::strlen(kHandshakeProbe), static_cast<std::size_t>(kHandshakeProbeLength));
  for (char c : std::string(kHandshakeProbe)) {
    EXPECT_TRUE(std::isprint(static_cast<unsigned char>(c))) << static_cast<int>(c);
  }
}

TEST(HandshakeProbe, InvertMatchWantsEveryByteComplemented) {
  const Bytes sent = probe();
  Bytes reply = complement(sent);
  EXPECT_TRUE(stb_invert_match(reply.data(), sent.data(), kHandshakeProbeLength));
  for (std::size_t i = 0; i < reply.size(); ++i) {
    Bytes spoiled = reply;
    // Putting the sent byte back always spoils the match, because a byte never equals its own
    // complement: the two add up to 255, which is odd.
    spoiled[i] = sent[i];
    EXPECT_FALSE(stb_invert_match(spoiled.data(), sent.data(), kHandshakeProbeLength)) << "byte " << i;
  }
  EXPECT_FALSE(stb_invert_match(sent.data(), sent.data(), kHandshakeProbeLength));
}

struct SyncCase {
  const char* name;
  std::vector<Attempt> script;
  std::uint32_t expected_version;
  int expected_attempts;
};
// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class HandshakeScript : public HandshakeTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(HandshakeScript, FindsTheGenerationOnTheExpectedAttempt) {
  const SyncCase& c = GetParam();
  // Past the script the box stays silent, so a wrong verdict shows as code 7.
  ScriptedBootloader box(line.peer, c.script);
  ASSERT_EQ(Sync(), kOk);
  EXPECT_EQ(version, c.expected_version);
  EXPECT_EQ(Attempts(), c.expected_attempts);
  // Without this check the loop below would pass without comparing anything if no probe had
  // arrived.
  ASSERT_FALSE(box.probes.empty());
  for (const Bytes& p : box.probes) EXPECT_EQ(p, probe());
}

const Attempt kEchoed{Echo::kFaithful, Reply::kEcho};
const Attempt kInverted{Echo::kFaithful, Reply::kComplement};

// The expected attempt is the position of the first entry with a usable answer: in SilentThenEcho
// three attempts get no reply and the fourth is echoed, hence 4. For the late reply, 250 ms falls
// after the 200 ms window but inside the next attempt's pause of at least 100 ms.
INSTANTIATE_TEST_SUITE_P(
    Replies, HandshakeScript,
    ::testing::Values(
        SyncCase{"Echo", {kEchoed}, kHandshakeRaw, 1},
        SyncCase{"Complement", {kInverted}, kHandshakePacket, 1},
        SyncCase{"EchoJustInTime", {{Echo::kFaithful, Reply::kJustInTime}}, kHandshakeRaw, 1},
        SyncCase{"GarbageThenEcho", {{Echo::kFaithful, Reply::kGarbage}, kEchoed}, kHandshakeRaw, 2},
        SyncCase{"MixedThenComplement", {{Echo::kFaithful, Reply::kMixed}, kInverted}, kHandshakePacket, 2},
        SyncCase{"OneByteOffThenComplement", {{Echo::kFaithful, Reply::kOneByteOff}, kInverted}, kHandshakePacket, 2},
        // The 17 bytes left behind must not spoil the next attempt.
        SyncCase{"ShortThenEcho", {{Echo::kFaithful, Reply::kShort}, kEchoed}, kHandshakeRaw, 2},
        SyncCase{"ShortThenComplement", {{Echo::kFaithful, Reply::kShort}, kInverted}, kHandshakePacket, 2},
        // The late reply lands in the next attempt's settling pause and is discarded.
        SyncCase{"LateThenComplement", {{Echo::kFaithful, Reply::kLate}, kInverted}, kHandshakePacket, 2},
        SyncCase{"SilentThenEcho", {{Echo::kFaithful, Reply::kNone}, {}, {}, kEchoed}, kHandshakeRaw, 4},
        SyncCase{"NoCommandEchoThenEcho", {{Echo::kSilent, Reply::kEcho}, kEchoed}, kHandshakeRaw, 2},
        SyncCase{"WrongCommandEchoThenComplement", {{Echo::kWrong, Reply::kEcho}, kInverted}, kHandshakePacket, 2},
        SyncCase{"ProbeWriteFailsThenEcho", {{Echo::kFaithful, Reply::kFailProbeWrite}, kEchoed}, kHandshakeRaw, 2}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

TEST_F(HandshakeTest, SendsTheCommandThenTheProbeAfterSettling) {
  std::uint32_t first_write_at = 0;
  ScriptedBootloader box(line.peer, {kEchoed});
  // Keeps the box's own hook, so that the wrapper below can note the time of the first write and
  // then pass the bytes on. Replacing the hook outright would leave the command without an echo.
  auto answer = line.peer.on_write;
  line.peer.on_write = [&](ScriptedPeer& peer, const Bytes& bytes) {
    if (peer.write_calls == 1) first_write_at = line.clock.TickMs();
    answer(peer, bytes);
  };
  ASSERT_EQ(Sync(), kOk);
  EXPECT_EQ(line.peer.written, concat({bytes_of(kCommand), probe()}));
  EXPECT_GE(first_write_at, 100u);
  // The initial discard and the one after the pause.
  EXPECT_EQ(line.peer.purge_rx_calls, 2);
}

TEST_F(HandshakeTest, FailedCommandEchoIsFollowedByOneCarriageReturn) {
  ScriptedBootloader box(line.peer, {{Echo::kSilent, Reply::kNone}, kEchoed});
  ASSERT_EQ(Sync(), kOk);
  // The first character's echo never came: one carriage return, then a fresh attempt.
  EXPECT_EQ(line.peer.written, concat({bytes_of("c\r" + kCommand), probe()}));
  EXPECT_EQ(box.lines, (std::vector<std::string>{"c\r", kCommand}));
}

TEST_F(HandshakeTest, NothingAttachedGivesUpAfterTwoHundredAttempts) {
  EXPECT_EQ(Sync(), kErrNoTarget);
  EXPECT_EQ(Attempts(), kHandshakeAttempts);
  std::vector<int> expected;
  // Progress is reported on every fifth attempt, starting with 0. For 200 attempts that gives 40
  // values, from 0 to 195.
  for (int attempt = 0; attempt < kHandshakeAttempts; attempt += 5) expected.push_back(attempt);
  EXPECT_EQ(progress_values, expected);
  EXPECT_EQ(version, kUntouched);
  // Every attempt tried the command and closed the broken line with a carriage return.
  EXPECT_EQ(line.peer.written.size(), 2u * kHandshakeAttempts);
}

TEST_F(HandshakeTest, GarbageForeverGivesUpAfterTwoHundredProbes) {
  // The script is empty, so every attempt uses the garbage answer. Unlike the test without a box,
  // each attempt here gets as far as the probe.
  ScriptedBootloader box(line.peer, {}, {Echo::kFaithful, Reply::kGarbage});
  EXPECT_EQ(stb_sync(link, &version, nullptr, counting_cancel), kErrNoTarget);
  EXPECT_EQ(box.probes.size(), static_cast<std::size_t>(kHandshakeAttempts));
  EXPECT_EQ(version, kUntouched);
}

// The cancel question comes before the settling pause and before the first progress report, so the
// clock still stands at 0 and no value is recorded.
TEST_F(HandshakeTest, CancelAtOnceTouchesNothingButTheFirstDiscard) {
  ScriptedBootloader box(line.peer, {kEchoed});
  cancel_on_call = 1;
  EXPECT_EQ(Sync(), kErrCancelled);
  EXPECT_TRUE(line.peer.written.empty());
  EXPECT_EQ(line.peer.purge_rx_calls, 1);
  EXPECT_TRUE(progress_values.empty());
  EXPECT_EQ(line.clock.TickMs(), 0u);
  EXPECT_EQ(version, kUntouched);
}

TEST_F(HandshakeTest, CancelDuringTheAttemptsStopsBeforeTheNextOne) {
  ScriptedBootloader box(line.peer, {}, {Echo::kFaithful, Reply::kGarbage});
  // The question is asked before each attempt, so cancelling on the fourth call leaves three
  // completed probes.
  cancel_on_call = 4;
  EXPECT_EQ(Sync(), kErrCancelled);
  EXPECT_EQ(box.probes.size(), 3u);
  EXPECT_EQ(version, kUntouched);
}

TEST_F(HandshakeTest, OnlyExactlyOneCancels) {
  // 2 and -1 are nonzero without being the cancel value, and 0x101 has 1 as its low byte, so a
  // test for nonzero or a cut to eight bits would cancel wrongly.
  for (int value : {2, -1, 0x101}) {
    SCOPED_TRACE(value);
    ResetCallbacks();
    ScriptedBootloader box(line.peer, {kInverted});
    // Has to follow ResetCallbacks, which sets this field back to 0. `version` is not covered by
    // that reset and is restored separately.
    cancel_other_value = value;
    version = kUntouched;
    EXPECT_EQ(Sync(), kOk);
    EXPECT_EQ(version, kHandshakePacket);
  }
}

TEST_F(HandshakeTest, FailingDiscardsOnlyCostAttempts) {
  line.peer.purge_rx_fails = true;
  line.peer.purge_tx_fails = true;
  EXPECT_EQ(Sync(), kErrNoTarget);
  EXPECT_EQ(Attempts(), kHandshakeAttempts);
}

TEST_F(HandshakeTest, FailingDiscardsDoNotHideAWorkingBox) {
  line.peer.purge_rx_fails = true;
  line.peer.purge_tx_fails = true;
  ScriptedBootloader box(line.peer, {kInverted});
  EXPECT_EQ(Sync(), kOk);
  EXPECT_EQ(version, kHandshakePacket);
}

TEST_F(HandshakeTest, FailingWritesOnlyCostAttempts) {
  // The carriage return of attempt 2 gets through, and the box counts it as a line and moves on.
  // The echo is therefore given as the answer for any attempt and not as a single script entry.
  ScriptedBootloader box(line.peer, {}, kEchoed);
  // Attempt 1 loses its first character and its carriage return, attempt 2 its first character.
  line.peer.fail_writes = 3;
  EXPECT_EQ(Sync(), kOk);
  EXPECT_EQ(version, kHandshakeRaw);
  EXPECT_EQ(Attempts(), 3);
  EXPECT_EQ(line.peer.written, concat({bytes_of("\r" + kCommand), probe()}));
}

TEST_F(HandshakeTest, AlwaysFailingPortGivesUpAfterTwoHundredAttempts) {
  // Far more failures than the run can use up: 200 attempts with a character and a carriage return
  // each make about 400 writes.
  line.peer.fail_writes = 1 << 30;
  line.peer.purge_rx_fails = true;
  line.peer.purge_tx_fails = true;
  EXPECT_EQ(Sync(), kErrNoTarget);
  EXPECT_EQ(Attempts(), kHandshakeAttempts);
  EXPECT_EQ(version, kUntouched);
}

TEST(ProtocolState, SetProtocolSetsSelectedAndRawVersion) {
  BoxLink link;
  for (std::uint32_t v : {0x30u, 0x21u, 0x10u, 0u}) {
    stb_set_protocol(link, v);
    EXPECT_EQ(link.selected_protocol(), v);
    EXPECT_EQ(link.raw_protocol(), v);
  }
}

// The handshake reports the generation through `version` alone. The selected protocol stays at
// 0x21 although a packet box answered, so a caller has to pass the result to stb_set_protocol
// itself.
TEST_F(HandshakeTest, HandshakeDoesNotSelectAVersion) {
  stb_set_protocol(link, 0x21);
  ScriptedBootloader box(line.peer, {kInverted});
  ASSERT_EQ(stb_sync(link, &version, nullptr, counting_cancel), kOk);
  ASSERT_EQ(version, kHandshakePacket);
  EXPECT_EQ(link.selected_protocol(), 0x21u);
}

TEST(ProtocolState, LogCallbackReachesTheLinkLayerAndCanBeSwitchedOff) {
  BoxLink link;
  std::vector<std::string> logged;
  stb_set_log_callback(link, [&logged](unsigned level, const char* text) {
    logged.push_back(std::to_string(level) + ":" + text);
  });
  link.LogError("broken");
  // A null callback switches logging off, and LogError may still be called afterwards. It also
  // drops the lambda's reference to `logged`, which is destroyed before `link`.
  stb_set_log_callback(link, nullptr);
  link.LogError("unheard");
  EXPECT_EQ(logged, (std::vector<std::string>{"0:\r\n->Error:broken"}));
}

}  // namespace
