// Boxes that stall: a slow burn without reports, a raw dump block sent
// twice, a stream dump that never sends its CRC, and a box that freezes in
// the middle of an exchange.
#include <gtest/gtest.h>

#include "tests/emulator/box_harness.h"

namespace {

using namespace box_test;

// Sends a command line; returns what followed its echo.
Bytes raw_command(BoxDriver& driver, const std::string& line, std::uint32_t ms = 0) {
  const Bytes out = driver.Exchange(line, ms);
  // The minimum keeps the slice inside a reply shorter than the command, so a cut echo shows up as
  // a mismatch here.
  EXPECT_EQ(slice(out, 0, std::min(out.size(), line.size())), bytes_of(line)) << "echo of " << line;
  // An echo with nothing after it gives an empty result: a burn command answered by its five
  // echoed bytes and an O gives just the O.
  return out.size() > line.size() ? slice(out, line.size(), out.size() - line.size()) : Bytes{};
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A box whose burn stays quiet for its first second.
emu::BoxOptions quiet_burn(std::uint32_t version) {
  emu::BoxOptions options = box_options(version, small_image(1));
  // The tests below wait on both sides of this second: 990 ms must bring nothing, 1100 ms must
  // bring the reports.
  options.burn_quiet_ms = 1000;
  return options;
}

// Address 0 and the bootloader moved: a packet box ready to burn.
void stage_bootloader(BoxDriver& driver) {
  // The two steps use up sequence numbers 1 and 2, so the tests that call this go on with 3 for
  // the burn.
  only_packet(driver.Exchange(command_packet(1, "address 0\r")));
  only_packet(driver.Exchange(command_packet(2, "move " + std::to_string(kChunkIdBootloader) + " 0\r")));
}

TEST(StallingBox, SlowPacketBurnSaysStillWorkingUntilItsFirstReport) {
  BoxDriver driver(quiet_burn(0x31));
  stage_bootloader(driver);
  EXPECT_EQ(only_packet(driver.Exchange(command_packet(3, "burn\r"))).status(), kStatusOk);

  EXPECT_TRUE(driver.Collect(990).empty()) << "no report while the burn is quiet";
  // The burn goes out again under its own sequence number 3, now with 1 as the last argument, and
  // is answered with the state of the burn already running: working here, finished in the next
  // test.
  EXPECT_EQ(only_packet(driver.Exchange(command_packet(3, "burn\r", 1))).status(), kStatusWorking);
  // A reboot now would cut the burn short: the box counts it.
  driver.Exchange(command_packet(4, "reboot\r"));
  EXPECT_EQ(driver.box.stats().reboots_during_burn, 1u);
}

TEST(StallingBox, SlowPacketBurnReportsAfterItsQuietTime) {
  BoxDriver driver(quiet_burn(0x31));
  stage_bootloader(driver);
  only_packet(driver.Exchange(command_packet(3, "burn\r")));

  const std::vector<WirePacket> reports = parse_packets(driver.Collect(1100));
  // This has to be an assertion, because the next line indexes the second report.
  ASSERT_EQ(reports.size(), 2u);  // 1 KiB staged: one report, then "F"
  // The text starts 4 bytes into the data and is compared as a C string, so the report must carry
  // its closing zero.
  EXPECT_STREQ(reinterpret_cast<const char*>(reports[1].data.data() + 4), "F");
  EXPECT_EQ(only_packet(driver.Exchange(command_packet(3, "burn\r", 1))).status(), kStatusFinished);
  // The burn has reported its end, so this reboot counts as an ordinary one, unlike the reboot in
  // the test above.
  driver.Exchange(command_packet(4, "reboot\r"));
  EXPECT_EQ(driver.box.stats().reboots, 1u);
  EXPECT_EQ(driver.box.stats().reboots_during_burn, 0u);
}

TEST(StallingBox, SlowRawBurnIsQuietBeforeItsReports) {
  BoxDriver driver(quiet_burn(0x21));
  ASSERT_EQ(raw_command(driver, "address 0\r"), bytes_of("O"));
  ASSERT_EQ(raw_command(driver, "move " + std::to_string(kChunkIdBootloader) + " 0\r"), bytes_of("O"));
  ASSERT_EQ(raw_command(driver, "burn\r"), bytes_of("O"));

  EXPECT_TRUE(driver.Collect(990).empty());
  // 990 and 100 ms make 1090, past the quiet second, so the report and the closing F both fall
  // into this second wait.
  EXPECT_EQ(text_of(driver.Collect(100)), "B0001\r\nF");
}

TEST(StallingBox, RawDumpBlockGoesOutTwiceWhenAsked) {
  const SmallImage image = small_image(4);
  emu::BoxOptions options = box_options(0x20, image);
  options.faults.raw_dump_repeat_block = 1;
  BoxDriver driver(options);
  // 3072 bytes make three blocks of 1024, numbered 0 to 2; the answer after the echo is the size
  // as a big-endian word.
  ASSERT_EQ(raw_command(driver, "dump 0 3072\r"), be32(3072));

  std::vector<std::uint32_t> indices;
  // Three blocks and one repeat take four requests.
  for (int pass = 0; pass < 4; ++pass) {
    const Bytes block = driver.Exchange("H");
    // The index is read from the first four bytes, so a block too short for it must stop the test
    // before that read.
    ASSERT_GE(block.size(), 8u);
    const std::uint32_t index = read_be32(block.data());
    indices.push_back(index);
    // The acknowledgement names the index just received, for the repeated block too, and draws no
    // reply: the next block waits for the next H.
    EXPECT_TRUE(driver.Exchange(with_crc(concat({bytes_of("O"), be32(index)}))).empty());
  }
  // Block 1 comes again although it was acknowledged, and block 2 still follows, so a receiver has
  // to go by the index and not by counting blocks.
  EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 1, 2}));
  EXPECT_EQ(raw_command(driver, "address 0\r"), bytes_of("O")) << "the dump is over";
}

TEST(StallingBox, StreamDumpWithoutItsCrc) {
  const SmallImage image = small_image(1);
  emu::BoxOptions options = box_options(0x10, image);
  options.faults.raw_stream_without_crc = true;
  BoxDriver driver(options);
  ASSERT_EQ(raw_command(driver, "dump\r"), be32(image.flash_size));
  // Equality with the whole flash also shows that no byte follows the data, where a CRC would
  // stand.
  EXPECT_EQ(driver.Exchange("O", 10), image.Flash());
}

TEST(StallingBox, FreezesForGoodAfterItsBytesInTheExchange) {
  const SmallImage image = small_image(1);
  emu::BoxOptions options = box_options(0x31, image);
  options.faults.fall_silent_in = emu::kFaultInTransfer;
  options.faults.fall_silent_after_bytes = 40;  // one acknowledgement (28 bytes) and part of the next
  BoxDriver driver(options);
  only_packet(driver.Exchange(command_packet(1, "address 0\r")));
  // 3000 bytes go out as blocks of 1024, 1024 and 952.
  EXPECT_EQ(only_packet(driver.Exchange(command_packet(2, "transfer 3000\r"))).status(), kStatusOk);

  EXPECT_EQ(only_packet(driver.Exchange(data_packet(2, 1, Bytes(1024, 0x11)))).value(), 1u);
  // The first acknowledgement used 28 of the 40 bytes, which leaves 12 for this one.
  EXPECT_EQ(driver.Exchange(data_packet(2, 2, Bytes(1024, 0x22))).size(), 12u) << "cut in the middle";
  EXPECT_TRUE(driver.box.stats().fell_silent);
  EXPECT_TRUE(driver.Exchange(data_packet(2, 3, Bytes(952, 0x33))).empty());
  EXPECT_TRUE(driver.Exchange(command_packet(3, "burn\r")).empty()) << "commands go unanswered too";
  EXPECT_TRUE(driver.Exchange("comtest 2\r").empty()) << "not even an echo";
}

TEST(StallingBox, RawBoxFreezesInTheDump) {
  const SmallImage image = small_image(1);
  emu::BoxOptions options = box_options(0x21, image);
  options.faults.fall_silent_in = emu::kFaultInDump;
  BoxDriver driver(options);
  // raw_command still checks the echo, so the freeze starts after it: the empty rest means that
  // the size word never came.
  ASSERT_EQ(raw_command(driver, "dump 0 2048\r"), Bytes{});
  EXPECT_TRUE(driver.Exchange("H").empty());
  EXPECT_TRUE(driver.Exchange("address 0\r").empty());
  EXPECT_TRUE(driver.box.stats().fell_silent);
}

TEST(StallingBox, FreezesOnItsCommandAfterCarryingItOut) {
  const SmallImage image = small_image(1);
  emu::BoxOptions options = box_options(0x21, image);
  options.faults.freeze_on_command = "burn";
  BoxDriver driver(options);
  ASSERT_EQ(raw_command(driver, "address 0\r"), bytes_of("O"));
  ASSERT_EQ(raw_command(driver, "move " + std::to_string(kChunkIdBootloader) + " 0\r"), bytes_of("O"));

  EXPECT_EQ(driver.Exchange("burn\r", 1000), bytes_of("burn\r")) << "echoed whole, then nothing";
  // The burn is counted although its O never went out: silence does not tell a tool that the
  // command was not carried out.
  EXPECT_EQ(driver.box.stats().burns, 1u);
  EXPECT_TRUE(driver.box.stats().fell_silent);
}

}  // namespace
