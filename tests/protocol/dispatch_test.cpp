// The seven commands go to the raw generation below 0x30 and to the packet
// generation from 0x30 on, decided by the selected version at each call.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/dispatch.h"
#include "tests/protocol/protocol_peers.h"

namespace protocol_test {
namespace {

// One command, the call that issues it and the text it must put on the line in each generation. An
// empty old_raw_text means that raw_text holds for the older raw versions too.
struct Operation {
  const char* name;
  std::string raw_text;
  std::string packet_text;
  std::function<ErrorCode()> run;
  std::string old_raw_text = {};  // below raw version 0x20, where it differs
};

// The seven commands on `link`, with the test's callbacks.
std::vector<Operation> operations(BoxLink& link, const ProgressCallback& progress, const CancelCallback& cancel) {
  // Static because the returned closures use these after this function has returned. They are
  // shared by all calls, so values left by one case are still there in the next. The link is
  // captured by reference and must outlive the operations, while the callbacks are copied into
  // them.
  static std::uint8_t data[3] = {0x11, 0x22, 0x33};
  static std::vector<std::uint8_t> dump_buffer(kDumpBufferSize);
  static int dump_length = 0;
  static std::uint32_t version = 0;
  static ChunkList list;
  return {
      {"read chunks", "version -r\r", "version\r", [&link] { return stb_read_chunks(link, &version, &list); }},
      {"set address", "address 5\r", "address 5\r", [&link] { return stb_set_address(link, 5); }},
      {"move chunk", "move 1 2\r", "move 1 2\r", [&link] { return stb_move_chunk(link, 1, 2); }},
      {"transfer", "transferraw 3\r", "transfer 3\r",
       [&link, progress, cancel] { return stb_transfer(link, data, progress, cancel); }},
      {"burn", "burn\r", "burn\r", [&link, progress] { return stb_burn(link, 3, progress); }},
      {"dump", "dump 0 0\r", "dump 0 0\r",
       [&link, progress, cancel] { return stb_dump(link, dump_buffer, &dump_length, progress, cancel, 0, 0); },
       "dump\r"},
      {"reboot", "reboot\r", "reboot\r", [&link] { return stb_reboot(link); }},
  };
}

class DispatchTest : public ProtocolFixture {
 protected:
  DispatchTest() {
    // Echo what the raw generation types; packets get no answer.
    line.peer.on_write = [](ScriptedPeer& peer, const Bytes& bytes) {
      // A single byte is taken for a typed character and echoed, which lets the raw generation go
      // on to the next one. Longer writes, such as packets, stay unanswered.
      if (bytes.size() == 1) peer.Queue(bytes);
    };
  }

  std::string Written() const { return std::string(line.peer.written.begin(), line.peer.written.end()); }

  // The first packet on the line, when the tool sent one.
  std::optional<std::string> FirstPacketText() const {
    const Bytes& w = line.peer.written;
    // The size is checked first, so the comparison and the header parsing stay within the written
    // bytes. Raw text such as "burn\r" ends here and counts as no packet.
    if (w.size() < static_cast<std::size_t>(kPacketHeaderSize) || std::string(w.begin(), w.begin() + 4) != "HEAD") {
      return std::nullopt;
    }
    StbPacket header;
    pkt_parse_header(w.data(), header);
    // The whole payload has to be there before the text is cut out of it below.
    if (header.kind != PKT_COMMAND || w.size() < kPacketHeaderSize + std::size_t{header.length}) return std::nullopt;
    return std::string(w.begin() + kPacketHeaderSize, w.begin() + kPacketHeaderSize + header.length);
  }
};

TEST_F(DispatchTest, NothingIsSelectedAtStart) {
  BoxLink fresh;
  EXPECT_EQ(fresh.selected_protocol(), 0u);
  EXPECT_EQ(fresh.raw_protocol(), kRawDefaultVersion);
}

// Only the text sent is compared. The versions include both sides of the switch, 0x2F for raw and
// 0x30 for packet, and the link's starting version, which must behave as raw.
TEST_F(DispatchTest, EachOperationFollowsTheSelectedVersion) {
  // Taken before anybody selected a version on this link.
  const std::uint32_t version_at_start = link.selected_protocol();
  const struct {
    std::uint32_t version;
    bool packet;
  } versions[] = {{version_at_start, false}, {0x20, false}, {0x2F, false}, {0x30, true}, {0x31, true}, {0xFF, true}};
  for (const auto& v : versions) {
    for (const Operation& op : operations(link, record_progress, ask_cancel)) {
      SCOPED_TRACE(std::string(op.name) + " at version " + std::to_string(v.version));
      NextCase();
      // The same peer serves every case, and both Written and FirstPacketText look from the first
      // byte, so leftovers of the previous command would be taken for this one.
      line.peer.written.clear();
      stb_set_protocol(link, v.version);

      // The result is ignored: no box answers here, so a command may well fail after its text has
      // gone out.
      op.run();

      if (v.packet) {
        EXPECT_EQ(FirstPacketText(), op.packet_text);
      } else {
        // Only dump has an older form. At the starting version it must send "dump\r", from 0x20 on
        // "dump 0 0\r"; the other commands fall back to raw_text.
        const std::string& text = v.version < 0x20 && !op.old_raw_text.empty() ? op.old_raw_text : op.raw_text;
        EXPECT_EQ(FirstPacketText(), std::nullopt);
        // Just the beginning is compared, so anything sent after the command text does not matter.
        EXPECT_EQ(Written().substr(0, text.size()), text);
      }
    }
  }
}

TEST_F(DispatchTest, PacketChunkListOnlyAfterTheVersion) {
  stb_set_protocol(link, 0x30);
  PacketPeer box(line.peer);
  box.on_packet = [](PacketPeer& peer, const SentPacket& p) {
    if (p.Text() == "version\r") peer.Status(p, kStatusFailed, 0x10000);
  };
  // The version and the count of 3 are marks set beforehand: finding them unchanged shows that a
  // failed read leaves both outputs alone.
  std::uint32_t version = 0xDEAD;
  ChunkList list;
  list.count = 3;

  // The value the box puts in its failed status comes back as the result of the call.
  EXPECT_EQ(stb_read_chunks(link, &version, &list), 0x10000);

  EXPECT_EQ(box.Commands(), std::vector<std::string>{"version\r"});
  EXPECT_EQ(version, 0xDEADu);
  EXPECT_EQ(list.count, 3u);
}

TEST_F(DispatchTest, PacketVersionThenChunkList) {
  stb_set_protocol(link, 0x30);
  PacketPeer box(line.peer);
  box.on_packet = [](PacketPeer& peer, const SentPacket& p) {
    // The box reports 0x31 while 0x30 is selected, so the version checked below can only come from
    // the answer.
    if (p.Text() == "version\r") peer.Data(p, 0, be32(0x31));
    if (p.Text() == "chunk\r") peer.Data(p, 0, chunk_payload(3));
  };
  std::uint32_t version = 0;
  ChunkList list;

  EXPECT_EQ(stb_read_chunks(link, &version, &list), kOk);

  EXPECT_EQ(box.Commands(), (std::vector<std::string>{"version\r", "chunk\r"}));
  EXPECT_EQ(version, 0x31u);
  EXPECT_EQ(list.count, 3u);
}

TEST_F(DispatchTest, RawVersionAloneReadsTheChunkList) {
  stb_set_protocol(link, 0x20);
  RawPeer box(line.peer);
  const Bytes payload = chunk_payload(2);
  box.on_command = [&](RawPeer& peer, const std::string&) {
    // One answer carries everything: the version byte 0x21, a two-byte payload size, the chunk
    // list and a checksum taken over the list alone. No second command is needed, unlike in the
    // packet generation.
    peer.Queue(concat({Bytes{0xB7, 0x21}, be16(static_cast<std::uint32_t>(payload.size())), payload,
                       be32(crc_of(payload))}));
  };
  std::uint32_t version = 0;
  ChunkList list;

  EXPECT_EQ(stb_read_chunks(link, &version, &list), kOk);

  EXPECT_EQ(box.commands, std::vector<std::string>{"version -r\r"});
  EXPECT_EQ(version, 0x21u);
  EXPECT_EQ(list.count, 2u);
}

// A dump may be as long as the largest flash: a smaller buffer is refused
// before anything is sent, on either generation.
TEST_F(DispatchTest, DumpRefusesABufferSmallerThanTheLargestFlash) {
  // One byte short of the required size, the closest case that must be refused.
  std::vector<std::uint8_t> small(kDumpBufferSize - 1);
  for (std::uint32_t version : {0x20u, 0x30u}) {
    SCOPED_TRACE(version);
    stb_set_protocol(link, version);
    int length = -1;
    EXPECT_EQ(stb_dump(link, small, &length, record_progress, ask_cancel, 0, 0), kErrOutOfMemory);
    EXPECT_TRUE(line.peer.written.empty());
    // The -1 set before the call must survive, so a refused dump does not report a length.
    EXPECT_EQ(length, -1);
  }
}

}  // namespace
}  // namespace protocol_test
