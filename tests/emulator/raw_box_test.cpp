// The raw generation's side, driven byte by byte: the version block, the
// staging commands and the flash they produce, both dump forms and the
// burn reports.
#include <gtest/gtest.h>

#include "tests/emulator/box_harness.h"

namespace {

using namespace box_test;

// The CRC covers just the bytes of this block and follows them, so a short last block carries its
// CRC right after its own data.
Bytes transfer_block(const Bytes& data, std::size_t from, std::size_t count) {
  return with_crc(slice(data, from, count));
}

// Sends a command line and checks its echo; returns what followed the echo.
Bytes command(BoxDriver& driver, const std::string& line, std::uint32_t ms = 0) {
  // The box echoes a command line before answering it, so the answer starts at `line.size()`. An
  // empty result means that nothing but the echo came, which is how callers check that a command
  // stays silent.
  const Bytes out = driver.Exchange(line, ms);
  EXPECT_GE(out.size(), line.size());
  // The minimum keeps the slice inside a reply shorter than the line: the expectation above
  // records a failure but does not stop the function.
  EXPECT_EQ(slice(out, 0, std::min(out.size(), line.size())), bytes_of(line)) << "echo of " << line;
  return out.size() > line.size() ? slice(out, line.size(), out.size() - line.size()) : Bytes{};
}

// ---------------------------------------------------------------------------

struct VersionCase {
  std::uint32_t version;
  // Empty for the versions below 0x21 listed here, whose reply starts directly with the length.
  Bytes word;  // what precedes the length
};

class RawVersionTest : public ::testing::TestWithParam<VersionCase> {};

// Rebuilds the expected reply from the image: optional word, two-byte big-endian length, payload,
// CRC. The payload is the flash code, the aux byte and then the chunk headers in chain order. The
// length counts the payload without its CRC, and the CRC leaves out both the word and the length.
TEST_P(RawVersionTest, VersionBlockIsTheChunkList) {
  const SmallImage image = small_image(1);
  emu::BoxOptions options = box_options(GetParam().version, image);
  options.flash_code = 7;
  options.aux_byte = 0x5A;
  BoxDriver driver(options);

  const Bytes reply = command(driver, "version -r\r");
  Bytes payload{7, 0x5A};
  for (std::size_t i = 0; i < image.chunks.size(); ++i) {
    const Bytes header = slice(image.chain, image.Offset(i), kChunkHeaderSize);
    payload.insert(payload.end(), header.begin(), header.end());
  }
  const Bytes length{static_cast<std::uint8_t>(payload.size() >> 8), static_cast<std::uint8_t>(payload.size())};
  EXPECT_EQ(reply, concat({GetParam().word, length, with_crc(payload)}));
}

INSTANTIATE_TEST_SUITE_P(Versions, RawVersionTest,
                         ::testing::Values(VersionCase{0x00, {}}, VersionCase{0x10, {}}, VersionCase{0x20, {}},
                                           VersionCase{0x21, {0xB7, 0x21}}),
                         [](const auto& info) { return "v" + std::to_string(info.param.version); });

// ---------------------------------------------------------------------------

class RawBoxTest : public ::testing::Test {
 protected:
  RawBoxTest() : image(small_image(1)), update(small_image(2)), driver(box_options(0x21, image)) {}

  // Sends `data` as the tool's transferraw does; the answer of every block.
  std::string Transfer(const Bytes& data) {
    // The box refuses a transfer until an address has been set, so callers send "address" first.
    // The size announced here is the total without the block CRCs.
    EXPECT_EQ(command(driver, "transferraw " + std::to_string(data.size()) + "\r"), bytes_of("O"));
    std::string answers;
    for (std::size_t sent = 0; sent < data.size(); sent += 1024) {
      // One letter comes back per block, so a chunk of four blocks taken at the first attempt
      // yields "OOOO". This helper does not resend a block answered with "E".
      const Bytes answer = driver.Exchange(transfer_block(data, sent, std::min<std::size_t>(1024, data.size() - sent)));
      answers += std::string(answer.begin(), answer.end());
    }
    return answers;
  }

  // Burns and lets the reports come; returns them.
  std::string Burn() {
    // No time passes during the command itself, which keeps the "O" apart from the reports. Those
    // come 2 ms apart by default, so even the full 16 KiB flash finishes well within the 1000 ms
    // collected next.
    EXPECT_EQ(command(driver, "burn\r", 0), bytes_of("O"));
    const Bytes reports = driver.Collect(1000);
    return std::string(reports.begin(), reports.end());
  }

  // Members are initialised in declaration order, and `driver` is built from `image`, so `image`
  // has to stay above it.
  SmallImage image;
  SmallImage update;
  BoxDriver driver;
};

// Stages a full chain in flash order from address 0: the bootloader moved from the old flash,
// chunk 1 transferred from the update, the remaining chunks moved. The order matters because
// staged pieces are laid down one after another.
TEST_F(RawBoxTest, TransferMoveAndBurnRewriteTheFlash) {
  EXPECT_EQ(command(driver, "address 0\r"), bytes_of("O"));
  EXPECT_EQ(command(driver, "move " + std::to_string(kChunkIdBootloader) + " 1024\r"), bytes_of("O"));
  EXPECT_EQ(Transfer(update.Chunk(1)), "OOOO");
  for (std::size_t i = 2; i < image.chunks.size(); ++i) {
    // The second argument of "move" is the big-endian word at byte 8 of the chunk's header. Chunk
    // 3 sends 0 instead, to show that the box takes 0 as well; another wrong value, such as 77, is
    // refused.
    const std::string second = i == 3 ? "0" : std::to_string(read_be32(image.chain.data() + image.Offset(i) + 8));
    EXPECT_EQ(command(driver, "move " + std::to_string(image.chunks[i].id) + " " + second + "\r"), bytes_of("O"));
  }
  const std::string reports = Burn();

  Bytes expected = image.Flash();
  const Bytes chunk = update.Chunk(1);
  // Just chunk 1 differs from the old flash. The later chunks keep their offsets, so the new chunk
  // has to fill the same span as the old one.
  std::copy(chunk.begin(), chunk.end(), expected.begin() + image.Offset(1));
  EXPECT_EQ(driver.box.flash(), expected);
  EXPECT_EQ(driver.box.stats().moves, 4u);
  EXPECT_EQ(driver.box.stats().burns, 1u);
  // Staged bytes: the whole chain up to the logo's end, in KiB rounded up.
  const std::uint32_t staged = image.Offset(4) + image.Span(4);
  std::string expected_reports;
  // Reports count from 1, one per KiB begun: 12288 staged bytes give 12 reports, 12289 would give
  // 13.
  for (std::uint32_t kib = 1; kib <= (staged + 1023) / 1024; ++kib) {
    char report[16];
    std::snprintf(report, sizeof report, "B%04u\r\n", kib);
    expected_reports += report;
  }
  EXPECT_EQ(reports, expected_reports + "F");
}

TEST_F(RawBoxTest, BlockWithBadCrcIsRefusedAndTakenWhenSentAgain) {
  ASSERT_EQ(command(driver, "address 0\r"), bytes_of("O"));
  const Bytes data = update.Chunk(1);
  ASSERT_EQ(command(driver, "transferraw 1024\r"), bytes_of("O"));
  Bytes bad = transfer_block(data, 0, 1024);
  // Flips one data bit after the CRC was computed, so the two no longer agree.
  bad[100] ^= 0x40;
  EXPECT_EQ(driver.Exchange(bad), bytes_of("E"));
  EXPECT_EQ(driver.Exchange(transfer_block(data, 0, 1024)), bytes_of("O"));
  // The transfer is complete: the box is back at its command line.
  EXPECT_EQ(command(driver, "burn\r", 0), bytes_of("O"));
  // The reports are dropped here; the call lets the burn run to its end before the flash is
  // compared.
  driver.Collect(1000);
  EXPECT_EQ(slice(driver.box.flash(), 0, 1024), slice(data, 0, 1024));
}

// `sent` moves on only after "O", so a refused block goes out again unchanged. Had the box staged
// a refused block, the later ones would land 1024 bytes too far and the flash comparison would
// fail.
TEST_F(RawBoxTest, InjectedBlockErrorsAnswerEAndStageNothingTwice) {
  emu::BoxOptions options = box_options(0x20, image);
  options.faults.raw_block_error_rate = 0.5;
  options.faults.seed = 7;
  BoxDriver faulty(options);
  ASSERT_EQ(command(faulty, "address 0\r"), bytes_of("O"));
  const Bytes data = update.Chunk(1);
  ASSERT_EQ(command(faulty, "transferraw " + std::to_string(data.size()) + "\r"), bytes_of("O"));
  std::size_t refused = 0;
  for (std::size_t sent = 0; sent < data.size();) {
    // Unlike `Transfer`, this asks for 1024 bytes every time, so it relies on the chunk's length
    // being a multiple of 1024.
    const Bytes answer = faulty.Exchange(transfer_block(data, sent, 1024));
    ASSERT_EQ(answer.size(), 1u);
    if (answer[0] == 'O') {
      sent += 1024;
    } else {
      ASSERT_EQ(answer[0], 'E');
      ++refused;
    }
    // Ends the loop if the box keeps refusing, since `sent` would then stand still.
    ASSERT_LT(refused, 50u);
  }
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(faulty.box.stats().faults_injected, refused);
  ASSERT_EQ(command(faulty, "burn\r", 0), bytes_of("O"));
  faulty.Collect(1000);
  EXPECT_EQ(slice(faulty.box.flash(), 0, data.size()), data);
}

TEST_F(RawBoxTest, RefusalsAnswerE) {
  const std::string unknown_id = std::to_string(0x0BF40100u);
  const std::vector<std::vector<std::string>> sequences = {
      {"move " + std::to_string(kChunkIdMainCode) + " 0\r"},  // no address yet
      {"transferraw 100\r"},                                   // no address yet
      {"burn\r"},                                              // nothing staged
      {"address 16384\r"},                                     // beyond the flash
      {"address 0\r", "move " + unknown_id + " 0\r"},
      {"address 0\r", "move " + std::to_string(kChunkIdMainCode) + " 77\r"},  // not its next_offset
      {"address 0\r", "transferraw 16385\r"},                  // more than the flash holds
      {"version\r"},
      {"frobnicate\r"},
  };
  for (const auto& sequence : sequences) {
    // A fresh box per sequence keeps an address or staged data from one case out of the next,
    // where it could turn the expected "E" into "O".
    BoxDriver fresh(box_options(0x21, image));
    Bytes last;
    // Only the answer to the last line counts; the lines before it set up the state that the
    // refusal needs.
    for (const std::string& line : sequence) last = command(fresh, line);
    EXPECT_EQ(last, bytes_of("E")) << sequence.back();
  }
}

TEST_F(RawBoxTest, BurnFailureIsReportedAndLeavesTheFlash) {
  emu::BoxOptions options = box_options(0x21, image);
  options.faults.burn_fails = true;
  BoxDriver failing(options);
  ASSERT_EQ(command(failing, "address 0\r"), bytes_of("O"));
  ASSERT_EQ(command(failing, "move " + std::to_string(kChunkIdBootloader) + " 0\r"), bytes_of("O"));
  ASSERT_EQ(command(failing, "burn\r", 0), bytes_of("O"));
  const Bytes reports = failing.Collect(1000);
  // The failure arrives after the first progress report and takes the place of the final "F".
  EXPECT_EQ(reports, bytes_of("B0001\r\nEBURNFAIL"));
  EXPECT_EQ(failing.box.flash(), image.Flash());
}

// Counted from the "burn" answer, the four staged KiB report at 2, 4, 6 and 8 ms and "F" follows
// at 10 ms. The collected spans of 2, 1, 1, 4 and 2 ms add up to exactly that, so a change to the
// default interval breaks this test.
TEST_F(RawBoxTest, BurnReportsAreSpacedInTime) {
  ASSERT_EQ(command(driver, "address 0\r"), bytes_of("O"));
  ASSERT_EQ(Transfer(update.Chunk(1)), "OOOO");
  ASSERT_EQ(command(driver, "burn\r", 0), bytes_of("O"));
  // One report per interval (2 ms by default), then "F".
  EXPECT_EQ(driver.Collect(2), bytes_of("B0001\r\n"));
  EXPECT_EQ(driver.Collect(1), Bytes{});
  EXPECT_EQ(driver.Collect(1), bytes_of("B0002\r\n"));
  EXPECT_EQ(driver.Collect(4), bytes_of("B0003\r\nB0004\r\n"));
  EXPECT_EQ(driver.Collect(2), bytes_of("F"));
}

TEST_F(RawBoxTest, RebootAnswersNothingAndForgetsTheStaging) {
  ASSERT_EQ(command(driver, "address 0\r"), bytes_of("O"));
  ASSERT_EQ(command(driver, "move " + std::to_string(kChunkIdBootloader) + " 0\r"), bytes_of("O"));
  EXPECT_EQ(command(driver, "reboot\r"), Bytes{});
  // "E" is the answer to a burn with nothing staged, which shows that the bootloader moved above
  // is gone.
  EXPECT_EQ(command(driver, "burn\r", 0), bytes_of("E"));
  EXPECT_EQ(driver.box.stats().reboots, 1u);
}

TEST_F(RawBoxTest, TransferAbandonedByTheToolDoesNotWedgeTheBox) {
  ASSERT_EQ(command(driver, "address 0\r"), bytes_of("O"));
  ASSERT_EQ(command(driver, "transferraw 4096\r"), bytes_of("O"));
  // Half a block, then the tool gives up (cancel) and reconnects later.
  driver.Exchange(slice(update.Chunk(1), 0, 500), 1000);
  // What comes back from this first attempt is left unchecked, because the box was last in the
  // middle of a block. The attempt after the pause has to work: the line is echoed, then the four
  // bytes it announced.
  driver.Exchange("comtest 4\r");
  driver.Collect(1000);
  EXPECT_EQ(driver.Exchange("comtest 4\r"), bytes_of("comtest 4\r"));
  EXPECT_EQ(driver.Exchange("wxyz"), bytes_of("wxyz"));
  EXPECT_GE(driver.box.stats().handshakes, 1u);
}

// ---------------------------------------------------------------------------
// Dumps

TEST_F(RawBoxTest, StreamDumpSendsTheWholeFlashAfterO) {
  BoxDriver old_box(box_options(0x10, image));
  // The box first answers with the flash size and then waits for one letter. "O" starts the
  // stream, which has a single CRC behind the whole flash instead of one per block.
  EXPECT_EQ(command(old_box, "dump\r"), be32(image.flash_size));
  EXPECT_EQ(old_box.Exchange("O"), with_crc(image.Flash()));
  // Back at the command line.
  EXPECT_EQ(command(old_box, "address 0\r"), bytes_of("O"));
}

TEST_F(RawBoxTest, StreamDumpEndsWhenTheToolAnswersOtherThanO) {
  BoxDriver old_box(box_options(0x10, image));
  ASSERT_EQ(command(old_box, "dump\r"), be32(image.flash_size));
  // The "a" arrives where "O" was expected. It ends the dump and still counts as the start of the
  // command line, as the complete echo shows.
  EXPECT_EQ(command(old_box, "address 0\r"), bytes_of("O"));
}

// The block exchange as the tool runs it; returns the bytes gathered, or
// fails the test.
Bytes dump_blocks(BoxDriver& driver, std::uint32_t version, std::uint32_t total, bool reject_first_header = false,
                  bool reject_first_block = false) {
  // Each round sends "H" and gets a block index and length. From version 0x21 on, both numbers
  // carry a CRC and the data waits for "G"; before that the data follows the header at once. The
  // round ends with an accept or refuse reply, and refused rounds add nothing to `received`, so
  // the loop asks again.
  Bytes dumped(total, 0);
  std::uint32_t received = 0;
  bool header_refused = false;
  bool block_refused = false;
  while (received < total) {
    Bytes header = driver.Exchange("H");
    const bool checked = version >= 0x21;
    EXPECT_GE(header.size(), checked ? 16u : 8u);
    // The index and length cannot be read from fewer than 8 bytes; the empty result then also
    // fails the caller's comparison.
    if (header.size() < 8) return {};
    const std::uint32_t index = read_be32(header.data());
    const std::uint32_t length = read_be32(header.data() + 4);
    Bytes block;
    if (checked) {
      // The CRC is taken over the number's little-endian bytes although the number itself is sent
      // big-endian.
      EXPECT_EQ(read_be32(header.data() + 8), crc_of(le32(index)));
      EXPECT_EQ(read_be32(header.data() + 12), crc_of(le32(length)));
      EXPECT_EQ(header.size(), 16u) << "nothing more before G";
      if (reject_first_header && !header_refused) {
        // Refusing takes an "H" in place of "G", which the box meets with silence. The "H" of the
        // next round then brings the header again. The flag limits this to one refusal, without
        // which the loop would not end.
        header_refused = true;
        EXPECT_TRUE(driver.Exchange("H").empty()) << "a refused header is not answered";
        continue;
      }
      block = driver.Exchange("G");
    } else {
      block = slice(header, 8, header.size() - 8);
    }
    Bytes content;
    // A blank block travels as an 8-byte tag with its CRC, 12 bytes in all, and stands for
    // `length` bytes of 0xFF. The header still gives the full length, so progress is counted as
    // for a block with data.
    if (block.size() == 12 && std::string(block.begin(), block.begin() + 8) == "BLANKPCK") {
      EXPECT_EQ(read_be32(block.data() + 8), crc_of(bytes_of("BLANKPCK")));
      content.assign(length, 0xFF);
    } else {
      EXPECT_EQ(block.size(), length + 4u);
      content = slice(block, 0, length);
      EXPECT_EQ(read_be32(block.data() + length), crc_of(content));
    }
    const bool accept = !(reject_first_block && !block_refused);
    // Set in every round, so the first block is the only one that can be refused.
    block_refused = true;
    // The reply is the letter, the big-endian index and a CRC over those five bytes. The box stays
    // silent until the next "H".
    Bytes reply = concat({Bytes{static_cast<std::uint8_t>(accept ? 'O' : 'E')}, be32(index)});
    EXPECT_TRUE(driver.Exchange(with_crc(reply)).empty());
    if (!accept) continue;
    // The index counts 1024-byte steps from the start of the dumped range, not of the flash: in a
    // dump from offset 1024, block 2 belongs at byte 2048 of the result.
    std::copy(content.begin(), content.end(), dumped.begin() + index * 1024);
    received += length;
  }
  return dumped;
}

struct BlockDumpCase {
  std::uint32_t version;
  std::uint32_t offset;
  std::uint32_t size;
  // Whether the box answers the command with the total size; in these cases version 0x21 leaves it
  // out when a size was asked for.
  bool total_sent;
};

class RawBlockDumpTest : public ::testing::TestWithParam<BlockDumpCase> {};

TEST_P(RawBlockDumpTest, BlocksCoverTheRangeAndBlankBlocksAreTagged) {
  const BlockDumpCase c = GetParam();
  const SmallImage image = small_image(3);
  BoxDriver driver(box_options(c.version, image));
  const std::string line = "dump " + std::to_string(c.offset) + " " + std::to_string(c.size) + "\r";
  // Size 0 means everything from the offset to the end of the flash.
  const std::uint32_t total = c.size != 0 ? c.size : image.flash_size - c.offset;
  EXPECT_EQ(command(driver, line), c.total_sent ? be32(total) : Bytes{});
  const Bytes dumped = dump_blocks(driver, c.version, total);
  EXPECT_EQ(dumped, slice(image.Flash(), c.offset, total));
  EXPECT_EQ(command(driver, "address 0\r"), bytes_of("O")) << "back at the command line";
}

INSTANTIATE_TEST_SUITE_P(Forms, RawBlockDumpTest,
                         ::testing::Values(BlockDumpCase{0x20, 0, 0, true}, BlockDumpCase{0x20, 1024, 3000, true},
                                           BlockDumpCase{0x21, 0, 0, true}, BlockDumpCase{0x21, 2048, 5000, false}),
                         [](const auto& info) {
                           // Versions repeat in the list, so the size is added to keep the test
                           // names unique, as in "v32_size0" and "v32_size3000".
                           return "v" + std::to_string(info.param.version) + "_size" + std::to_string(info.param.size);
                         });

TEST(RawBlockDump, RefusedHeaderWaitsForTheSecondH) {
  const SmallImage image = small_image(4);
  BoxDriver driver(box_options(0x21, image));
  ASSERT_EQ(command(driver, "dump 0 4096\r"), Bytes{});
  EXPECT_EQ(dump_blocks(driver, 0x21, 4096, true, false), slice(image.Flash(), 0, 4096));
}

TEST(RawBlockDump, BlockAnsweredEIsSentAgain) {
  const SmallImage image = small_image(4);
  BoxDriver driver(box_options(0x20, image));
  ASSERT_EQ(command(driver, "dump 0 4096\r"), be32(4096));
  EXPECT_EQ(dump_blocks(driver, 0x20, 4096, false, true), slice(image.Flash(), 0, 4096));
}

TEST(RawBlockDump, InjectedCorruptionSpoilsTheBlockCrc) {
  const SmallImage image = small_image(4);
  emu::BoxOptions options = box_options(0x20, image);
  // Rate 1.0 makes the first block certain to be spoiled, and the limit of one fault lets its
  // repeat through.
  options.faults.raw_dump_block_corrupt_rate = 1.0;
  options.faults.max_faults = 1;
  BoxDriver driver(options);
  ASSERT_EQ(command(driver, "dump 0 1024\r"), be32(1024));
  const Bytes first = driver.Exchange("H");
  // Index and length, data, CRC. The size also shows that the block was not sent as a blank tag,
  // so the image needs content in its first KiB.
  ASSERT_EQ(first.size(), 8u + 1024u + 4u);
  EXPECT_NE(read_be32(first.data() + 8 + 1024), crc_of(slice(first, 8, 1024)));
  // The tool refuses it; the block comes again, sound.
  EXPECT_TRUE(driver.Exchange(with_crc(concat({bytes_of("E"), be32(0)}))).empty());
  const Bytes second = driver.Exchange("H");
  ASSERT_EQ(second.size(), 8u + 1024u + 4u);
  EXPECT_EQ(slice(second, 8, 1024), slice(image.Flash(), 0, 1024));
  EXPECT_EQ(read_be32(second.data() + 8 + 1024), crc_of(slice(second, 8, 1024)));
  EXPECT_EQ(driver.box.stats().faults_injected, 1u);
}

TEST(RawBlockDump, OutOfRangeAnnouncesNothingToDump) {
  BoxDriver driver(box_options(0x20, small_image(4)));
  // 16000 + 1000 passes the 16384-byte end of the flash. The box announces 0 and is back at its
  // command line without any block exchange.
  EXPECT_EQ(command(driver, "dump 16000 1000\r"), be32(0));
  EXPECT_EQ(command(driver, "address 0\r"), bytes_of("O"));
}

}  // namespace
