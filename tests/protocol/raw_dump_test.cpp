// The raw generation's dumps: the stream of old boxes and the block
// exchange of 2.0 and later, with the bounds of the caller's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "protocol/dispatch.h"
#include "protocol/raw_commands.h"
#include "protocol/silence.h"
#include "tests/protocol/protocol_peers.h"

namespace protocol_test {
namespace {

// 29 is odd, so any 256 bytes in a row within one 512-byte stretch differ from each other. The
// shifted term changes every 512 bytes, which keeps the 1024-byte blocks of one pattern from being
// equal: byte 0 is 0, byte 1024 is 2. Different salts differ at each position.
Bytes pattern(std::size_t size, unsigned salt = 0) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 29 + (i >> 9) + salt);
  return out;
}

// A checked header's check of one value.
Bytes le32_crc(std::uint32_t value) { return be32(crc_of(le32(value))); }

// Declared ahead because the fixture names it in a method's parameter; the method is defined
// further down, where the type is complete.
struct RawBlock;

// Gives the dumps a full-size buffer filled with 0xAA and a length of -7, marks that show
// afterwards what the dump wrote and what it left alone.
class RawDumpTest : public ProtocolFixture {
 protected:
  // The default is the oldest version with the block exchange; tests that compare versions set
  // their own after NextDump.
  RawDumpTest() { stb_set_protocol(link, 0x20); }

  RawPeer peer{line.peer};
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kDumpBufferSize, 0xAA);
  int length = -7;

  // Checks the half-open range from `from` up to but not including `to`, so an empty range passes.
  bool Untouched(std::size_t from, std::size_t to) const {
    return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(from),
                       buffer.begin() + static_cast<std::ptrdiff_t>(to), [](std::uint8_t b) { return b == 0xAA; });
  }
  // Every block at index x 1024: its data, or 0xFF for a blank one.
  void ExpectBlocksInBuffer(const std::vector<RawBlock>& blocks) const;
  // Restores the marks and the peer's command state between table rows. The protocol version and
  // the peer's handlers stay as they were, so each row sets those it depends on.
  void NextDump() {
    NextCase();
    peer.ExpectCommand();
    peer.commands.clear();
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    length = -7;
  }
};

// ---------------------------------------------------------------------------
// The stream: total, "O", the bytes, their CRC.

struct StreamCase {
  const char* name;
  Bytes total;      // the 4 bytes announcing the total
  Bytes data;       // sent after the tool's "O"
  Bytes crc;        // sent behind the data
  ErrorCode expected;
  int length;       // length_out afterwards
  bool o_written;
  // Percentages in steps of 1024 bytes, rounded down: of 3000 bytes, 1024 give 34 and 2048 give
  // 68; 100 comes with the last byte.
  std::vector<int> progress;
  std::size_t stored;  // bytes of `data` in the buffer afterwards
  std::uint32_t total_delay = 0;
  std::uint32_t crc_delay = 0;  // after the data
};

// The rows separate three outcomes: a refused total, where the tool never writes its "O"; a box
// that stops sending; and a complete stream with a wrong CRC. The length is stored as soon as a
// total has been read, even one that is then refused, and stays -7 only when none came in time.
std::vector<StreamCase> stream_cases() {
  const Bytes data = pattern(3000);
  Bytes wrong_crc = be32(crc_of(data));
  // One flipped bit in the CRC; the data itself arrives intact and is stored in full.
  wrong_crc[0] ^= 1;
  // With no data the CRC must be 0xFFFFFFFF, the value this CRC has before the first byte. The
  // same wrong CRC gives kErrReadData at 999 ms and kErrBoxSilent at 1000, which shows that the
  // late one was not looked at.
  return {
      {"3000 bytes", be32(3000), data, be32(crc_of(data)), kOk, 3000, true, {0, 34, 68, 100}, 3000},
      {"no bytes: the CRC of nothing", be32(0), {}, be32(0xFFFFFFFF), kOk, 0, true, {}, 0},
      {"no bytes, other CRC", be32(0), {}, be32(0), kErrReadData, 0, true, {}, 0},
      // Unchecked data is no dump.
      {"CRC never comes", be32(3000), data, {}, kErrBoxSilent, 3000, true, {0, 34, 68, 100}, 3000},
      {"CRC differs", be32(3000), data, wrong_crc, kErrReadData, 3000, true, {0, 34, 68, 100}, 3000},
      {"a byte is missing", be32(3000), Bytes(data.begin(), data.end() - 1), {}, kErrBoxSilent, 3000, true,
       {0, 34, 68}, 2999},
      {"negative total", be32(0x80000000u), data, {}, kErrDumpLength, INT_MIN, false, {}, 0},
      {"total above the buffer", be32(kDumpBufferSize + 1), data, {}, kErrDumpLength,
       static_cast<int>(kDumpBufferSize + 1), false, {}, 0},
      {"no total", {}, data, {}, kErrReadTimeout, -7, false, {}, 0},
      {"total within 1 s", be32(3000), data, be32(crc_of(data)), kOk, 3000, true, {0, 34, 68, 100}, 3000, 999},
      {"total after 1 s", be32(3000), data, {}, kErrReadTimeout, -7, false, {}, 0, 1000},
      {"CRC within 1 s is checked", be32(3000), data, wrong_crc, kErrReadData, 3000, true, {0, 34, 68, 100}, 3000,
       0, 999},
      {"CRC after 1 s is not waited for", be32(3000), data, wrong_crc, kErrBoxSilent, 3000, true, {0, 34, 68, 100},
       3000, 0, 1000},
  };
}

TEST_F(RawDumpTest, Stream) {
  for (const StreamCase& c : stream_cases()) {
    SCOPED_TRACE(c.name);
    NextDump();
    peer.on_command = [&](RawPeer& p, const std::string&) { p.Queue(c.total, c.total_delay); };
    peer.on_data = [&](RawPeer& p, const Bytes& bytes) {
      // Only a lone "O" releases the stream. Anything else the tool writes is still recorded in
      // peer.data and fails the comparison below.
      if (bytes != bytes_of("O")) return;
      p.Queue(c.data);
      // Both delays count from the "O", and the data has none, so the CRC follows the data by
      // `crc_delay`.
      p.Queue(c.crc, c.crc_delay);
    };

    EXPECT_EQ(raw_dump_stream(link, buffer.data(), &length, record_progress, ask_cancel), c.expected);

    EXPECT_EQ(peer.commands, std::vector<std::string>{"dump\r"});
    EXPECT_EQ(length, c.length);
    // A total that is missing or refused must leave the line silent after the command.
    EXPECT_EQ(peer.data, c.o_written ? bytes_of("O") : Bytes{});
    EXPECT_EQ(progress(), c.progress);
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(c.stored), buffer.begin()));
    // Together with the comparison above this covers the whole buffer: the stored bytes match and
    // nothing behind them changed.
    EXPECT_TRUE(Untouched(c.stored, kDumpBufferSize));
  }
}

// At a gap of 499 ms the bytes come at 499, 998 and 1497 ms, so the wait must start anew with each
// byte; a limit over the whole stream would fail. At 500 ms the first byte is already too late.
TEST_F(RawDumpTest, StreamBytesMayEachTakeHalfASecond) {
  for (const std::uint32_t gap : {499u, 500u}) {
    SCOPED_TRACE(gap);
    NextDump();
    peer.on_command = [&](RawPeer& p, const std::string&) { p.Queue(be32(3)); };
    peer.on_data = [&](RawPeer& p, const Bytes&) {
      for (std::uint32_t i = 1; i <= 3; ++i) p.Queue(Bytes{static_cast<std::uint8_t>(i)}, gap * i);
      // Due together with the last byte, so the CRC's own wait plays no part here.
      p.Queue(be32(crc_of(Bytes{1, 2, 3})), gap * 3);
    };
    EXPECT_EQ(raw_dump_stream(link, buffer.data(), &length, record_progress, ask_cancel),
              gap < 500 ? kOk : kErrBoxSilent);
  }
}

TEST_F(RawDumpTest, StreamCancel) {
  const Bytes data = pattern(3000);
  peer.on_command = [&](RawPeer& p, const std::string&) { p.Queue(be32(3000)); };
  peer.on_data = [&](RawPeer& p, const Bytes&) { p.Queue(data); };
  int asked = 0;
  // The callback is asked before each byte is taken, so cancelling at the 101st question leaves
  // exactly 100 bytes in the buffer.
  cancel_hook = [&] { return ++asked == 101 ? kCancelRequested : 0; };

  EXPECT_EQ(raw_dump_stream(link, buffer.data(), &length, record_progress, ask_cancel), kErrCancelled);

  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, buffer.begin()));
  EXPECT_TRUE(Untouched(100, kDumpBufferSize));
}

// ---------------------------------------------------------------------------
// The block exchange.

struct RawBlock {
  // The block's place in the dump in units of 1024 bytes, independent of the order in which blocks
  // are sent.
  std::uint32_t index;
  // The length announced in the header. For a blank block it is the number of 0xFF bytes the block
  // stands for, since its body carries no data.
  std::uint32_t length;
  Bytes data;  // empty for a blank block
  // These counters run down in the box's own copy of the block, so a block taken from a table is
  // not used up.
  int bad_header_checks = 0;  // times the header goes out with a broken check first
  int bad_bodies = 0;         // times the body goes out with a broken CRC first
  int short_bodies = 0;       // times only the first 12 bytes go out first
  // Counted from the index check, the header part before it.
  std::uint32_t length_check_delay = 0;
  // Further delays of the header's parts, each after the part before.
  std::uint32_t index_delay = 0;
  std::uint32_t length_delay = 0;
  std::uint32_t index_check_delay = 0;
  // Delays of the body: its first 12 bytes, the rest, the CRC.
  std::uint32_t start_delay = 0;
  std::uint32_t rest_delay = 0;
  std::uint32_t crc_delay = 0;
  bool body_delays_once = false;  // the body's delays hold for its first sending only
  int repeats = 0;  // times the block goes out again after an "O" (which reached the box garbled)
};

// Takes the length from the data, so header and body agree; the faults and delays keep their
// defaults of none.
RawBlock data_block(std::uint32_t index, const Bytes& data) {
  return {index, static_cast<std::uint32_t>(data.size()), data};
}
// Leaving the data empty is what makes the box send the blank marker as the body.
RawBlock blank_block(std::uint32_t index, std::uint32_t length) { return {index, length, {}}; }

// A box of version 0x20 (`checked` false) or 0x21 and above. It answers
// "H" with the next header, "G" with the body (0x20 sends the body at
// once), an "H" in place of "G" drops the header, and the 9-byte reply
// moves on ("O") or repeats the block ("E").
class BlockBox {
 public:
  // Takes over both of the peer's handlers. Without a `total` the box says nothing after the
  // command, so a tool that waits for one runs into its time-out.
  BlockBox(RawPeer& peer, bool checked, std::vector<RawBlock> blocks, std::optional<std::uint32_t> total)
      : checked_(checked), blocks_(blocks.begin(), blocks.end()) {
    peer.on_command = [total](RawPeer& p, const std::string&) {
      if (total) p.Queue(be32(*total));
    };
    // The handler keeps a pointer to this object, so the box must live until the dump has
    // returned. In the table tests the next row's box replaces the handler before another command
    // runs.
    peer.on_data = [this](RawPeer& p, const Bytes& bytes) { Take(p, bytes); };
  }

  // An "H" is still traced but gets no answer.
  bool silent_header = false;
  std::vector<std::string> trace;  // "H", "G", "O<index>", "E<index>"
  int requests_behind_replies = 0;  // "H" written together with the block reply before it

 private:
  // kIdle waits for "H"; kHeaderSent waits for "G", or for an "H" that refuses the header;
  // kBodySent waits for the block reply. An unchecked box passes through kHeaderSent within one
  // call, so its header cannot be refused.
  enum class State { kIdle, kHeaderSent, kBodySent };
  // The letter, the 4-byte index and a 4-byte CRC over those five.
  static constexpr std::size_t kReplySize = 9;

  // One write of the tool: a letter, a block reply, or a reply with the
  // next "H" right behind it.
  void Take(RawPeer& peer, const Bytes& bytes) {
    if (bytes.size() < kReplySize) {
      ASSERT_EQ(bytes.size(), 1u);
      Letter(peer, bytes[0]);
      return;
    }
    // The reply is handled before the "H" behind it, because it returns the box to kIdle, the only
    // state in which an "H" brings a header.
    Reply(Bytes(bytes.begin(), bytes.begin() + kReplySize));
    ASSERT_LE(bytes.size(), kReplySize + 1);
    if (bytes.size() == kReplySize + 1) {
      EXPECT_EQ(bytes.back(), 'H') << "only a header request rides behind a reply";
      ++requests_behind_replies;
      Letter(peer, bytes.back());
    }
  }

  void Letter(RawPeer& peer, std::uint8_t letter) {
    const Bytes bytes{letter};
    // Traced before it is judged, so letters that get no answer show up in the trace as well.
    trace.push_back(std::string(1, static_cast<char>(bytes[0])));
    // The refusal itself is not answered; the tool has to send another "H" for the header to come
    // again. One broken check therefore reads "H H H G" in the trace: ask, refuse, ask again,
    // accept.
    if (bytes[0] == 'H' && state_ == State::kHeaderSent) {
      state_ = State::kIdle;  // header refused
      return;
    }
    // With no blocks left the box stays silent, which is how a dump that still expects data ends
    // in kErrBoxSilent.
    if (bytes[0] == 'H' && state_ == State::kIdle && !blocks_.empty() && !silent_header) {
      SendHeader(peer);
      if (!checked_) SendBody(peer);
      return;
    }
    if (bytes[0] == 'G' && state_ == State::kHeaderSent) SendBody(peer);
  }

  // Queues the header's parts, each at the sum of the delays so far. With 999, 999, 999 and 1999
  // they arrive at 999, 1998, 2997 and 4996 ms.
  void SendHeader(RawPeer& peer) {
    RawBlock& b = blocks_.front();
    std::uint32_t at = b.index_delay;
    peer.Queue(be32(b.index), at);
    peer.Queue(be32(b.length), at += b.length_delay);
    if (checked_) {
      // The value travels big-endian, but its check is computed over its little-endian bytes.
      Bytes index_check = le32_crc(b.index);
      if (b.bad_header_checks > 0) {
        // Counted down so that the header is sent correctly once the planned failures are used up.
        --b.bad_header_checks;
        index_check[3] ^= 1;
      }
      peer.Queue(index_check, at += b.index_check_delay);
      peer.Queue(le32_crc(b.length), at + b.length_check_delay);
    }
    state_ = State::kHeaderSent;
  }

  // Sends the front block's data, or the blank marker, followed by its CRC. The block stays at the
  // front until it is accepted, so a rejected one is sent again from here.
  void SendBody(RawPeer& peer) {
    RawBlock& b = blocks_.front();
    // A blank body is 12 bytes whatever length the header announced: 8 of marker and 4 of CRC.
    Bytes body = b.data.empty() ? concat({bytes_of("BLANKPCK"), be32(crc_of(bytes_of("BLANKPCK")))})
                                : concat({b.data, be32(crc_of(b.data))});
    if (b.short_bodies > 0) {
      --b.short_bodies;
      // Keeps the first 12 bytes, so the tool gets its first piece and then waits in vain for the
      // rest.
      body.resize(12);
    } else if (b.bad_bodies > 0) {
      --b.bad_bodies;
      body.back() ^= 1;
    }
    // These bodies go out in one piece, because the split below needs at least 12 data bytes in
    // front of the CRC. With 10 data bytes the CRC would start at 10, before the cut at 12.
    if (b.data.size() < 12 || body.size() <= 12) {
      peer.Queue(body, b.start_delay);
    } else {
      // First 12 bytes, the rest of the data, the CRC, each with its delay.
      const auto rest_end = body.end() - 4;
      std::uint32_t at = b.start_delay;
      peer.Queue(Bytes(body.begin(), body.begin() + 12), at);
      peer.Queue(Bytes(body.begin() + 12, rest_end), at += b.rest_delay);
      peer.Queue(Bytes(rest_end, body.end()), at + b.crc_delay);
    }
    // `b` refers to the queued block itself, so clearing the delays here makes its next sending
    // arrive in time.
    if (b.body_delays_once) b.start_delay = b.rest_delay = b.crc_delay = 0;
    state_ = State::kBodySent;
  }

  // Checks a block reply and decides what the next "H" brings. After an "E" the block stays at the
  // front and comes again; after an "O" it is dropped, unless a repeat is planned.
  void Reply(const Bytes& reply) {
    EXPECT_EQ(state_, State::kBodySent);
    EXPECT_TRUE(reply[0] == 'O' || reply[0] == 'E');
    EXPECT_EQ(read_be32(reply.data() + 5), crc32_of(reply.data(), 5)) << "reply CRC over its first 5 bytes";
    const std::uint32_t index = read_be32(reply.data() + 1);
    EXPECT_EQ(index, blocks_.front().index);
    trace.push_back(std::string(1, static_cast<char>(reply[0])) + std::to_string(index));
    if (reply[0] == 'O' && blocks_.front().repeats > 0) {
      // The "O" is treated as if it had not been understood: the block keeps its place and is sent
      // once more.
      --blocks_.front().repeats;
    } else if (reply[0] == 'O') {
      blocks_.pop_front();
    }
    state_ = State::kIdle;
  }

  bool checked_;
  // The front is the block being exchanged.
  std::deque<RawBlock> blocks_;
  State state_ = State::kIdle;
};

void RawDumpTest::ExpectBlocksInBuffer(const std::vector<RawBlock>& blocks) const {
  for (const RawBlock& b : blocks) {
    const Bytes expected = b.data.empty() ? Bytes(b.length, 0xFF) : b.data;
    const auto at = buffer.begin() + static_cast<std::ptrdiff_t>(std::size_t{b.index} * 1024);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), at)) << "block " << b.index;
  }
}

// Puts a space between the steps only, so an empty trace gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// The announced total of 2500 decides the length, not the 4096 asked for. The blocks of 1024, 1024
// and 452 bytes bring the progress to 40, 81 and 100 percent, rounded down.
TEST_F(RawDumpTest, VersionTwoZeroReadsTheTotalAndNeverSendsG) {
  const Bytes image = pattern(2500);
  BlockBox box(peer, false,
               {data_block(0, Bytes(image.begin(), image.begin() + 1024)),
                data_block(1, Bytes(image.begin() + 1024, image.begin() + 2048)),
                data_block(2, Bytes(image.begin() + 2048, image.end()))},
               2500);

  EXPECT_EQ(raw_dump_blocks(link, buffer.data(), &length, record_progress, ask_cancel, 0, 4096), kOk);

  EXPECT_EQ(peer.commands, std::vector<std::string>{"dump 0 4096\r"});
  EXPECT_EQ(joined(box.trace), "H O0 H O1 H O2");
  EXPECT_EQ(length, 2500);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), buffer.begin()));
  EXPECT_TRUE(Untouched(2500, kDumpBufferSize));
  EXPECT_EQ(progress(), (std::vector<int>{40, 81, 100}));
}

struct BlockCase {
  const char* name;
  std::uint32_t version;
  std::uint32_t size;                  // requested
  // No value means the box sends nothing between the echo and the first header.
  std::optional<std::uint32_t> total;  // announced by the box
  std::vector<RawBlock> blocks;
  ErrorCode expected;
  int length;
  // The expected exchange in the notation of BlockBox::trace, steps separated by spaces.
  const char* trace;
};

const Bytes kA = pattern(1024, 1);
const Bytes kB = pattern(1024, 2);
// Shorter than 1024, so it can only be the last block: at index 2 it ends a dump of 2048 + 300 =
// 2348 bytes.
const Bytes kTail = pattern(300, 3);

// The faults sit on block 1, so block 0 has been accepted before anything goes wrong.
std::vector<BlockCase> block_cases() {
  RawBlock bad_header = data_block(1, kB);
  bad_header.bad_header_checks = 1;
  RawBlock bad_body = data_block(1, kB);
  // Two broken sendings, so the trace must show two "E" before the "O".
  bad_body.bad_bodies = 2;
  RawBlock short_body = data_block(1, kB);
  short_body.short_bodies = 1;
  RawBlock bad_blank = blank_block(1, 1024);
  bad_blank.bad_bodies = 1;
  RawBlock slow_check = data_block(1, kB);
  slow_check.length_check_delay = 1999;
  RawBlock late_check = data_block(1, kB);
  late_check.length_check_delay = 2000;
  // Each part comes 1 ms before its limit. The header then takes 4996 ms and the body 3997, which
  // passes only if the wait starts anew with each part.
  RawBlock all_in_time = data_block(1, kB);
  all_in_time.index_delay = 999;
  all_in_time.length_delay = 999;
  all_in_time.index_check_delay = 999;
  all_in_time.length_check_delay = 1999;
  all_in_time.start_delay = 999;
  all_in_time.rest_delay = 1999;
  all_in_time.crc_delay = 999;
  RawBlock late_index = data_block(1, kB);
  late_index.index_delay = 1000;
  RawBlock late_length = data_block(1, kB);
  late_length.length_delay = 1000;
  RawBlock late_index_check = data_block(1, kB);
  late_index_check.index_check_delay = 1000;
  // The late bytes arrive just as the tool stops waiting for them, so they
  // stand in the receive queue when the next header is asked for.
  RawBlock late_rest = data_block(1, kB);
  late_rest.rest_delay = 2000;
  // Only the first sending is late, so the repeat can succeed.
  late_rest.body_delays_once = true;
  RawBlock late_crc = data_block(1, kB);
  late_crc.crc_delay = 1000;
  late_crc.body_delays_once = true;
  // A late header part ends the dump, while a late, short or damaged body is answered with "E" and
  // asked for again. Version 0x20 reads a total even when a size was given; 0x21 does so only for
  // size 0. The length is known before the first block, so it reads 2048 even where the dump fails
  // later.
  return {
      {"0x21 with a size reads no total", 0x21, 2048, {}, {data_block(0, kA), data_block(1, kB)}, kOk, 2048,
       "H G O0 H G O1"},
      {"0x21 without a size reads the total", 0x21, 0, 2048, {data_block(0, kA), data_block(1, kB)}, kOk, 2048,
       "H G O0 H G O1"},
      {"0x20 with a size still reads the total", 0x20, 9999, 2048, {data_block(0, kA), data_block(1, kB)}, kOk, 2048,
       "H O0 H O1"},
      {"header checks fail: H twice", 0x21, 2048, {}, {data_block(0, kA), bad_header}, kOk, 2048,
       "H G O0 H H H G O1"},
      {"length check may take 2 s", 0x21, 2048, {}, {data_block(0, kA), slow_check}, kOk, 2048, "H G O0 H G O1"},
      {"length check too late", 0x21, 2048, {}, {data_block(0, kA), late_check}, kErrBoxSilent, 2048,
       "H G O0 H"},
      {"every part just in time", 0x21, 2048, {}, {data_block(0, kA), all_in_time}, kOk, 2048, "H G O0 H G O1"},
      {"index too late", 0x21, 2048, {}, {data_block(0, kA), late_index}, kErrBoxSilent, 2048, "H G O0 H"},
      {"length too late", 0x20, 0, 2048, {data_block(0, kA), late_length}, kErrBoxSilent, 2048, "H O0 H"},
      {"index check too late", 0x21, 2048, {}, {data_block(0, kA), late_index_check}, kErrBoxSilent, 2048,
       "H G O0 H"},
      {"bad body CRC: E, then again", 0x21, 2048, {}, {data_block(0, kA), bad_body}, kOk, 2048,
       "H G O0 H G E1 H G E1 H G O1"},
      {"body cut short: E, then again", 0x21, 2048, {}, {data_block(0, kA), short_body}, kOk, 2048,
       "H G O0 H G E1 H G O1"},
      {"blank with a bad CRC: E, then again", 0x20, 0, 2048, {data_block(0, kA), bad_blank}, kOk, 2048,
       "H O0 H E1 H O1"},
      {"rest late once: E, its bytes dropped, then again", 0x21, 2048, {}, {data_block(0, kA), late_rest}, kOk,
       2048, "H G O0 H G E1 H G O1"},
      {"CRC late once: E, its bytes dropped, then again", 0x21, 2048, {}, {data_block(0, kA), late_crc}, kOk, 2048,
       "H G O0 H G E1 H G O1"},
      {"0x20, rest late once: E, its bytes dropped, then again", 0x20, 0, 2048, {data_block(0, kA), late_rest}, kOk,
       2048, "H O0 H E1 H O1"},
      {"blocks land by index", 0x21, 2348, {}, {data_block(2, kTail), data_block(0, kA), data_block(1, kB)}, kOk,
       2348, "H G O2 H G O0 H G O1"},
      {"total 0 asks for nothing", 0x20, 0, 0, {data_block(0, kA)}, kOk, 0, ""},
      {"no total", 0x20, 0, {}, {}, kErrReadTimeout, -7, ""},
  };
}

TEST_F(RawDumpTest, BlockExchange) {
  for (const BlockCase& c : block_cases()) {
    SCOPED_TRACE(c.name);
    NextDump();
    stb_set_protocol(link, c.version);
    BlockBox box(peer, c.version >= 0x21, c.blocks, c.total);
    // Read after NextDump, whose drain clears the receive side as well and would otherwise be
    // counted.
    const int purges_before = line.peer.purge_rx_calls;

    EXPECT_EQ(raw_dump_blocks(link, buffer.data(), &length, record_progress, ask_cancel, 64, c.size), c.expected);

    EXPECT_EQ(peer.commands, std::vector<std::string>{"dump 64 " + std::to_string(c.size) + "\r"});
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(joined(box.trace), c.trace);
    // Skipped for a total of 0, where the table holds a block that the tool must not fetch.
    if (c.expected == kOk && c.length > 0) ExpectBlocksInBuffer(c.blocks);
    // The receive side is cleared for the command and after each rejected
    // block, never after an accepted one.
    const auto rejections = std::count_if(box.trace.begin(), box.trace.end(),
                                          [](const std::string& step) { return step[0] == 'E'; });
    // The row with two bad bodies, for example, must show 3 clearings.
    EXPECT_EQ(line.peer.purge_rx_calls - purges_before, 1 + static_cast<int>(rejections));
    // The "H" after an accepted block leaves in the same write as its
    // reply; after a rejected one it waits for that clearing.
    int asked_after_acceptance = 0;
    // Starts at the second step, because the first "H" follows the command and has no reply in
    // front of it.
    for (std::size_t i = 1; i < box.trace.size(); ++i) {
      if (box.trace[i] == "H" && box.trace[i - 1][0] == 'O') ++asked_after_acceptance;
    }
    EXPECT_EQ(box.requests_behind_replies, asked_after_acceptance);
  }
}

// The blank block comes first but belongs at index 3, so its 1024 bytes of 0xFF must appear at
// 3072. Progress counts what has been received, not the position: this first block gives 25, not
// 100.
TEST_F(RawDumpTest, BlankBlockIsErasedFlashAtItsIndex) {
  stb_set_protocol(link, 0x21);
  const Bytes third = pattern(1024, 5);
  BlockBox box(peer, true, {blank_block(3, 1024), data_block(0, kA), data_block(1, kB), data_block(2, third)}, {});

  EXPECT_EQ(raw_dump_blocks(link, buffer.data(), &length, record_progress, ask_cancel, 0, 4096), kOk);

  EXPECT_TRUE(std::all_of(buffer.begin() + 3072, buffer.begin() + 4096, [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(Untouched(4096, kDumpBufferSize));
  EXPECT_TRUE(std::equal(kA.begin(), kA.end(), buffer.begin()));
  EXPECT_TRUE(std::equal(kB.begin(), kB.end(), buffer.begin() + 1024));
  EXPECT_TRUE(std::equal(third.begin(), third.end(), buffer.begin() + 2048));
  EXPECT_EQ(progress(), (std::vector<int>{25, 50, 75, 100}));
}

// Size 0 makes both versions read the total of 1024, so both get as far as the header. The tool
// asks once and gives up without a second "H".
TEST_F(RawDumpTest, HeaderThatNeverComes) {
  for (const std::uint32_t version : {0x20u, 0x21u}) {
    SCOPED_TRACE(version);
    NextDump();
    stb_set_protocol(link, version);
    BlockBox box(peer, version >= 0x21, {data_block(0, kA)}, 1024);
    box.silent_header = true;
    EXPECT_EQ(raw_dump_blocks(link, buffer.data(), &length, record_progress, ask_cancel, 0, 0), kErrBoxSilent);
    EXPECT_EQ(joined(box.trace), "H");
  }
}

// The box sends a block again when the tool's "O" for it reached it garbled.
// Counted once, the repeat can neither end the dump early nor hide a block
// that never came.
TEST_F(RawDumpTest, ARepeatedBlockCountsOnce) {
  // If the repeat counted, blocks 0, 1 and 1 would add up to the 3072 bytes asked for, and the
  // dump would end with block 2 missing. The repeat is still answered with "O1" but adds no
  // progress step.
  const struct {
    const char* name;
    bool last_block_sent;
    ErrorCode expected;
    const char* trace;
    std::vector<int> progress;
  } cases[] = {
      {"every block comes", true, kOk, "H G O0 H G O1 H G O1 H G O2", {33, 66, 100}},
      {"the last block never comes", false, kErrBoxSilent, "H G O0 H G O1 H G O1 H", {33, 66}},
  };
  const Bytes tail = pattern(1024, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextDump();
    stb_set_protocol(link, 0x21);
    RawBlock repeated = data_block(1, kB);
    repeated.repeats = 1;
    std::vector<RawBlock> blocks{data_block(0, kA), repeated};
    if (c.last_block_sent) blocks.push_back(data_block(2, tail));
    BlockBox box(peer, true, blocks, {});

    EXPECT_EQ(raw_dump_blocks(link, buffer.data(), &length, record_progress, ask_cancel, 0, 3072), c.expected);

    EXPECT_EQ(joined(box.trace), c.trace);
    EXPECT_EQ(progress(), c.progress);
    EXPECT_TRUE(std::equal(kA.begin(), kA.end(), buffer.begin()));
    EXPECT_TRUE(std::equal(kB.begin(), kB.end(), buffer.begin() + 1024));
    if (c.last_block_sent) {
      EXPECT_TRUE(std::equal(tail.begin(), tail.end(), buffer.begin() + 2048));
    } else {
      EXPECT_TRUE(Untouched(2048, kDumpBufferSize));
    }
  }
}

// A box that answers, but never with a block the dump can take, is given up
// once no new block has come for the silence limit.
TEST_F(RawDumpTest, EndlessRejectionsEndAfterTheSilenceLimit) {
  stb_set_protocol(link, 0x21);
  RawBlock broken = data_block(1, kB);
  // Far more rejections than the dump can reach, so only the silence limit can end the loop.
  broken.bad_bodies = 1000000;
  broken.start_delay = 100;  // each sending takes a little time
  BlockBox box(peer, true, {data_block(0, kA), broken}, {});
  const std::uint32_t start = line.clock.TickMs();

  EXPECT_EQ(raw_dump_blocks(link, buffer.data(), &length, record_progress, ask_cancel, 0, 2048), kErrBoxSilent);

  const std::uint32_t took = line.clock.TickMs() - start;
  // The lower bound shows that the tool kept trying for the full limit; the upper one leaves 3 s
  // for the opening, the first block and the last round.
  EXPECT_GE(took, timing::kSilence.floor_ms);
  EXPECT_LT(took, timing::kSilence.floor_ms + 3000);
  // Block 0 is half of the 2048 bytes; a rejected block reports no progress.
  EXPECT_EQ(progress(), std::vector<int>{50});
}

TEST_F(RawDumpTest, BlockCancel) {
  stb_set_protocol(link, 0x21);
  BlockBox box(peer, true, {data_block(0, kA), data_block(1, kB)}, {});
  int asked = 0;
  // The second question comes after block 0 has been taken. That block is still acknowledged, but
  // no "H" for the next one follows.
  cancel_hook = [&] { return ++asked == 2 ? kCancelRequested : 0; };

  EXPECT_EQ(raw_dump_blocks(link, buffer.data(), &length, record_progress, ask_cancel, 0, 2048), kErrCancelled);

  EXPECT_EQ(joined(box.trace), "H G O0");
  EXPECT_TRUE(Untouched(1024, kDumpBufferSize));
}

TEST_F(RawDumpTest, FailedWritesAreSendErrors) {
  // The n-th single write after the command fails: "H", "G", the reply.
  const struct {
    const char* name;
    int fail_at;  // counted from 0 among the writes after the command
    const char* trace;
  } cases[] = {{"H", 0, ""}, {"G", 1, "H"}, {"block reply", 2, "H G"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextDump();
    stb_set_protocol(link, 0x21);
    BlockBox box(peer, true, {data_block(0, kA)}, {});
    int writes = 0;
    // The capture copies the box's own handler before the assignment replaces it, so the box still
    // reacts and the test only adds the failure.
    peer.on_command = [&, announce = peer.on_command](RawPeer& p, const std::string& text) {
      announce(p, text);
      // Set while the command's "\r" is being handled, so the next write, the first "H", is the
      // one that fails.
      if (c.fail_at == 0) line.peer.fail_writes = 1;
    };
    peer.on_data = [&, take = peer.on_data](RawPeer& p, const Bytes& bytes) {
      take(p, bytes);
      // Arms the failure after the write before it: after the first write for "G", after the
      // second for the reply. A failed write never reaches the box, so it is missing from the
      // trace.
      if (++writes == c.fail_at) line.peer.fail_writes = 1;
    };

    EXPECT_EQ(raw_dump_blocks(link, buffer.data(), &length, record_progress, ask_cancel, 0, 1024), kErrSendData);
    EXPECT_EQ(joined(box.trace), c.trace);
  }
}

// Announced sizes and block headers that would reach past the buffers end
// the dump with 14 and write nothing out of bounds (run under ASan).
struct BoundsCase {
  const char* name;
  std::uint32_t version;
  std::uint32_t size;
  std::optional<std::uint32_t> total;
  std::vector<RawBlock> blocks;
  ErrorCode expected;
  const char* trace;
  std::size_t written_at;  // where the accepted bytes are; all else untouched
  Bytes written;
};

// Sizes and totals are refused before the first "H"; bad block headers before any byte is stored,
// after the "G" for 0x21 and after the "H" for 0x20. Index 0x400000 times 1024 is 2^32, which
// wraps to 0 in 32 bits and would look like block 0. With a total of 1500, block 1 may hold only
// 476 bytes. Blank blocks may be shorter than 12 bytes, because their body is the 12-byte marker
// and CRC regardless of length.
std::vector<BoundsCase> bounds_cases() {
  return {
      {"total above the buffer", 0x20, 0, kDumpBufferSize + 1, {}, kErrDumpLength, "", 0, {}},
      {"negative total", 0x20, 0, 0xFFFFFFF0u, {}, kErrDumpLength, "", 0, {}},
      {"size above the buffer", 0x21, kDumpBufferSize + 1, {}, {}, kErrDumpLength, "", 0, {}},
      {"block longer than 1024", 0x21, 4096, {}, {data_block(0, pattern(1025))}, kErrDumpLength, "H G", 0, {}},
      {"blank longer than 1024", 0x20, 0, 4096, {blank_block(0, 1025)}, kErrDumpLength, "H", 0, {}},
      {"block past the end of the buffer", 0x21, 4096, {}, {data_block(2048, pattern(1))}, kErrDumpLength, "H G", 0,
       {}},
      {"block running over the end", 0x21, 4096, {}, {data_block(2047, pattern(1025))}, kErrDumpLength, "H G", 0,
       {}},
      {"index that wraps when multiplied", 0x21, 4096, {}, {data_block(0x400000u, pattern(16))}, kErrDumpLength,
       "H G", 0, {}},
      {"data block shorter than 12 bytes", 0x21, 4096, {}, {data_block(0, pattern(10))}, kErrDumpLength, "H G", 0,
       {}},
      // Its 5 bytes and CRC never make up the 12 the tool reads first.
      {"data block whose bytes and CRC are under 12", 0x21, 4096, {}, {data_block(0, pattern(5))}, kErrDumpLength,
       "H G", 0, {}},
      {"0x20, data block whose bytes and CRC are under 12", 0x20, 0, 4096, {data_block(0, pattern(5))},
       kErrDumpLength, "H", 0, {}},
      // The box has no more blocks to give: the dump is incomplete.
      {"last block of the buffer fits", 0x21, kDumpBufferSize, {}, {data_block(2047, pattern(1024))}, kErrBoxSilent,
       "H G O2047 H", kDumpBufferSize - 1024, pattern(1024)},
      {"block beyond the announced total", 0x21, 2048, {}, {data_block(2, pattern(1024))}, kErrDumpLength, "H G", 0,
       {}},
      {"block shorter than its place in the total", 0x21, 2048, {}, {data_block(0, pattern(512))}, kErrDumpLength,
       "H G", 0, {}},
      {"last block longer than the total leaves", 0x20, 0, 1500, {data_block(1, pattern(1024))}, kErrDumpLength,
       "H", 0, {}},
      {"blank block shorter than 12 bytes", 0x21, 10, {}, {blank_block(0, 10)}, kOk, "H G O0", 0, Bytes(10, 0xFF)},
      {"blank block of 5 bytes", 0x20, 0, 5, {blank_block(0, 5)}, kOk, "H O0", 0, Bytes(5, 0xFF)},
  };
}

TEST_F(RawDumpTest, NeverWritesPastTheBuffers) {
  for (const BoundsCase& c : bounds_cases()) {
    SCOPED_TRACE(c.name);
    NextDump();
    stb_set_protocol(link, c.version);
    BlockBox box(peer, c.version >= 0x21, c.blocks, c.total);

    EXPECT_EQ(raw_dump_blocks(link, buffer.data(), &length, record_progress, ask_cancel, 0, c.size), c.expected);

    EXPECT_EQ(joined(box.trace), c.trace);
    const auto at = buffer.begin() + static_cast<std::ptrdiff_t>(c.written_at);
    EXPECT_TRUE(std::equal(c.written.begin(), c.written.end(), at));
    // The ranges on both sides of the accepted bytes must be unchanged. For refused rows, where
    // nothing is written, the second check covers the whole buffer.
    EXPECT_TRUE(Untouched(0, c.written_at));
    EXPECT_TRUE(Untouched(c.written_at + c.written.size(), kDumpBufferSize));
  }
}

// ---------------------------------------------------------------------------
// Which form raw_dump takes.

TEST_F(RawDumpTest, FormFollowsTheRawVersion) {
  // 0x1F and 0x20 are the two sides of the switch. The start and size arguments, 8 and 0, appear
  // only in the block form's command.
  const struct {
    std::uint32_t version;
    const char* command;
  } cases[] = {{0x00, "dump\r"}, {0x10, "dump\r"}, {0x1F, "dump\r"}, {0x20, "dump 8 0\r"}, {0x21, "dump 8 0\r"},
               {0x2F, "dump 8 0\r"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    NextDump();
    stb_set_protocol(link, c.version);
    // One pair of answers serves both forms: a total of 0 ends the block exchange at once, and the
    // stream then gets the CRC of no data in reply to its "O".
    peer.on_command = [](RawPeer& p, const std::string&) { p.Queue(be32(0)); };
    peer.on_data = [](RawPeer& p, const Bytes&) { p.Queue(be32(0xFFFFFFFF)); };

    EXPECT_EQ(raw_dump(link, buffer.data(), &length, record_progress, ask_cancel, 8, 0), kOk);

    EXPECT_EQ(peer.commands, std::vector<std::string>{c.command});
  }
}

}  // namespace
}  // namespace protocol_test
