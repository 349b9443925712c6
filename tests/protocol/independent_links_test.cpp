// Box links share nothing: two in one process keep their own versions,
// counters, clocks and logs, and run their exchanges at the same time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/dispatch.h"
#include "tests/emulator/tool_flow.h"
#include "tests/protocol/protocol_peers.h"
#include "tests/support/in_process_box.h"

namespace protocol_test {
namespace {

TEST(IndependentLinks, EachLinkKeepsItsOwnVersionCountersClockAndLog) {
  BasicVirtualLine<BoxLink> packet_line;
  BasicVirtualLine<BoxLink> raw_line;
  std::vector<std::string> packet_log;
  std::vector<std::string> raw_log;
  stb_set_log_callback(packet_line.link, [&packet_log](unsigned, const char* text) { packet_log.push_back(text); });
  stb_set_log_callback(raw_line.link, [&raw_log](unsigned, const char* text) { raw_log.push_back(text); });
  stb_set_protocol(packet_line.link, 0x31);
  stb_set_protocol(raw_line.link, 0x21);
  packet_line.link.pkt_sequence = 40;

  PacketPeer packet_box(packet_line.peer);
  int commands = 0;
  packet_box.on_packet = [&commands](PacketPeer& peer, const SentPacket& p) {
    // The first command goes unanswered: one logged retry on this link only.
    if (p.kind == PKT_COMMAND && ++commands > 1) peer.Status(p, kStatusOk, 0);
  };
  RawPeer raw_box(raw_line.peer);
  raw_box.on_command = [](RawPeer& peer, const std::string&) { peer.Queue(Bytes{'O'}); };

  EXPECT_EQ(stb_set_address(packet_line.link, 0x1000), kOk);
  EXPECT_EQ(stb_set_address(raw_line.link, 0x2000), kOk);

  EXPECT_EQ(packet_box.Commands(), (std::vector<std::string>{"address 4096\r", "address 4096\r"}));
  ASSERT_EQ(packet_box.sent.size(), 2u);
  EXPECT_EQ(packet_box.sent[1].sequence, 41u);
  EXPECT_EQ(packet_box.sent[1].attempt, 1);
  EXPECT_EQ(raw_box.commands, std::vector<std::string>{"address 8192\r"});
  EXPECT_EQ(packet_line.link.pkt_sequence, 41u);
  EXPECT_EQ(raw_line.link.pkt_sequence, 0u);
  EXPECT_EQ(packet_line.link.selected_protocol(), 0x31u);
  EXPECT_EQ(raw_line.link.raw_protocol(), 0x21u);
  // The packet link waited out an unanswered reply; the raw link only made
  // its opening pause, on a clock the other link's wait never moved.
  EXPECT_GE(packet_line.clock.TickMs(), 1000u);
  EXPECT_EQ(raw_line.clock.TickMs(), 100u);
  EXPECT_EQ(packet_log.size(), 2u) << "the retry and its recovery";
  EXPECT_TRUE(raw_log.empty());
}

// A whole upgrade and dump on each generation at once, each against its own
// in-process box on its own virtual clock.
TEST(IndependentLinks, PacketAndRawExchangesRunAtOnceOnTwoThreads) {
  using namespace box_test;
  const SmallImage image = small_image(1);
  const SmallImage packet_update = small_image(2);
  const SmallImage raw_update = small_image(3);
  InProcessBox packet_line(box_options(0x31, image));
  InProcessBox raw_line(box_options(0x21, image));

  const auto run = [&image](InProcessBox& line, std::uint32_t version, const Bytes& main_code, Bytes& dumped) {
    FlowPlan flow;
    flow.box_version = version;
    ASSERT_NO_FATAL_FAILURE(connect_and_read_chunks(line.link, flow, image));
    ASSERT_NO_FATAL_FAILURE(upgrade_main_code(line.link, image, main_code));
    dumped = dump_flash(line.link);
  };
  const Bytes packet_code = packet_update.Chunk(1);
  const Bytes raw_code = raw_update.Chunk(1);
  Bytes packet_dumped;
  Bytes raw_dumped;
  std::thread packet_thread(run, std::ref(packet_line), 0x31u, std::cref(packet_code), std::ref(packet_dumped));
  std::thread raw_thread(run, std::ref(raw_line), 0x21u, std::cref(raw_code), std::ref(raw_dumped));
  packet_thread.join();
  raw_thread.join();

  const Bytes packet_expected = flash_after_upgrade(image, packet_code);
  const Bytes raw_expected = flash_after_upgrade(image, raw_code);
  ASSERT_NE(packet_expected, raw_expected);
  EXPECT_EQ(packet_line.box.flash(), packet_expected);
  EXPECT_EQ(raw_line.box.flash(), raw_expected);
  EXPECT_EQ(packet_dumped, packet_expected);
  EXPECT_EQ(raw_dumped, raw_expected);
  EXPECT_EQ(packet_line.box.stats().burns, 1u);
  EXPECT_EQ(raw_line.box.stats().burns, 1u);
  EXPECT_GT(packet_line.link.pkt_sequence, 0u);
  EXPECT_EQ(raw_line.link.pkt_sequence, 0u) << "the raw generation sends no packets";
}

}  // namespace
}  // namespace protocol_test
