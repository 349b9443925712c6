// The packet generation's side, driven with hand-built packets: version and
// chunk list, staging through transfers (plain and compressed) and moves,
// repeats that must not act twice, refusals, dump blocks and burn reports.
#include <gtest/gtest.h>
#include <lzma.h>

#include <optional>

#include "tests/emulator/box_harness.h"

namespace {

using namespace box_test;

// Drives a virtual box of the packet generation with hand-built packets and checks each answer,
// the box's counters and the flash after a burn. The usual path is an address command, then moves
// and transfers that append to a staging area, then a burn that writes the staged bytes; dumps
// read the flash back block by block. The fixture holds one current sequence number: Command
// advances it, and blocks, requests and reports are matched against it, so the blocks of a
// transfer must be sent before the next command. Time is virtual and moves only when a test
// collects output with a delay.
constexpr std::uint32_t kBlock = 1024;

// Both encoders below share these settings. The preset fills the whole structure, so lc and lp
// have to be set after it or they would be overwritten.
lzma_options_lzma encoder_options() {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  options.lc = 0;
  options.lp = 2;
  return options;
}

// An .lzma stream (lc 0, lp 2) made with liblzma's own encoder: size
// "unknown" in the header and an end marker behind the data.
Bytes lzma_encode_with_end_marker(const Bytes& data) {
  lzma_options_lzma options = encoder_options();
  lzma_stream stream = LZMA_STREAM_INIT;
  // This encoder writes the 13-byte .lzma header itself, with the size field marked unknown.
  EXPECT_EQ(lzma_alone_encoder(&stream, &options), LZMA_OK);
  // Half as much again plus 1 KiB leaves room for data that grows: 4096 input bytes get a
  // 7168-byte buffer. Were it ever too small, the loop below would end with an error code instead
  // of LZMA_STREAM_END and the check would fail.
  Bytes out(data.size() + data.size() / 2 + 1024);
  stream.next_in = data.data();
  stream.avail_in = data.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  lzma_ret result = LZMA_OK;
  while (result == LZMA_OK) result = lzma_code(&stream, LZMA_FINISH);
  EXPECT_EQ(result, LZMA_STREAM_END);
  // avail_out counts the bytes the encoder left unused, so the difference is the length of the
  // stream.
  out.resize(out.size() - stream.avail_out);
  lzma_end(&stream);
  return out;
}

// The same data with the size in the header and no end marker.
Bytes lzma_encode_sized(const Bytes& data) {
  lzma_options_lzma options = encoder_options();
  // With no flag set the encoder writes no end marker. The decoder then depends on the size alone,
  // so the two size fields must hold the exact input length.
  options.ext_flags = 0;
  options.ext_size_low = static_cast<std::uint32_t>(data.size());
  options.ext_size_high = 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(13 + data.size() + data.size() / 2 + 1024);
  // The raw encoder produces no header. Starting the write position at 13 keeps room for one: 1
  // byte of properties, 4 of dictionary size and 8 of data size, filled in below.
  std::size_t written = 13;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &written, out.size()),
            LZMA_OK);
  out.resize(written);
  // The three parameters share one byte. With the preset's pb of 2, lp 2 and lc 0 this gives (2 *
  // 5 + 2) * 9 + 0 = 108.
  out[0] = static_cast<std::uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(options.dict_size >> (8 * i));
  // Dictionary size and data size are both little-endian, unlike the big-endian numbers in the
  // packets. A size of 4096 is stored as 00 10 and six zero bytes.
  for (int i = 0; i < 8; ++i) out[5 + i] = static_cast<std::uint8_t>(std::uint64_t{data.size()} >> (8 * i));
  return out;
}

// Each test runs once per protocol version on a fresh fixture. The two images have the same spans
// and differ in content, so a chunk of the update fits exactly where the old one lies.
class PacketBoxTest : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  PacketBoxTest() : image(small_image(1)), update(small_image(2)) {}

  // A box as it was at the start.
  void Restart() { holder.emplace(box_options(GetParam(), image)); }

  // Attempt 0 advances the sequence number first, which makes it a new command; a higher attempt
  // keeps the number and so is a repeat of the last one. The first command of a test goes out as
  // 41. No time passes during the exchange, and anything but exactly one packet in return fails
  // the test.
  WirePacket Command(const std::string& text, std::uint8_t attempt = 0, bool new_sequence = true) {
    if (new_sequence && attempt == 0) ++sequence;
    return only_packet(driver.Exchange(command_packet(sequence, text, attempt)));
  }

  // Reads the fixture's sequence number when it runs, which is after a Command call in its
  // argument has advanced it. Tests that pick their own numbers on a separate box therefore check
  // the fields directly.
  void ExpectStatus(const WirePacket& reply, std::uint8_t status, std::uint32_t value) {
    EXPECT_EQ(reply.kind, PKT_STATUS);
    EXPECT_EQ(reply.sequence, sequence);
    // value() reads four bytes behind the status byte without a bounds check, so a wrong length
    // has to stop here. The assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(reply.length, 5u);
    EXPECT_EQ(reply.status(), status);
    EXPECT_EQ(reply.value(), value);
  }

  // The transfer loop without losses; returns the acknowledged block numbers.
  std::vector<std::uint32_t> SendBlocks(const Bytes& wire) {
    // Blocks count from 1 and each waits for its answer before the next is sent. They carry the
    // sequence number of the transfer command, so that must be the last command issued. 4096 bytes
    // make blocks 1 to 4; a last block may be shorter than kBlock.
    std::vector<std::uint32_t> acks;
    std::uint32_t block = 1;
    for (std::size_t sent = 0; sent < wire.size(); sent += kBlock, ++block) {
      const WirePacket ack = only_packet(driver.Exchange(data_packet(sequence, block, slice(wire, sent, std::min<std::size_t>(kBlock, wire.size() - sent)))));
      EXPECT_EQ(ack.kind, PKT_STATUS);
      EXPECT_EQ(ack.status(), kStatusOk);
      acks.push_back(ack.value());
    }
    return acks;
  }

  // Burns and gathers the reports: the text after each block number.
  std::vector<std::string> Burn() {
    // The burn is acknowledged at once, and its reports come later as data packets under the same
    // sequence number. One virtual second is enough for all of them to fall due here.
    ExpectStatus(Command("burn\r"), 0, 0);
    std::vector<std::string> reports;
    for (const WirePacket& p : parse_packets(driver.Collect(1000))) {
      EXPECT_EQ(p.kind, PKT_DATA);
      EXPECT_EQ(p.sequence, sequence);
      EXPECT_EQ(p.block(), 0u);
      // The text starts behind the 4-byte block number and is read up to its terminating zero,
      // which the box sends along: "B0001" makes 4 + 5 + 1 = 10 bytes.
      reports.emplace_back(reinterpret_cast<const char*>(p.data.data() + 4));
    }
    return reports;
  }

  // Stages the chunks behind the main code, taken from the box's present flash. Moves append in
  // order, so bootloader and main code must be staged already.
  void MoveRest() {
    for (std::size_t i = 2; i < image.chunks.size(); ++i) {
      // Chunk 3 is moved with 0, the others with the word at offset 8 of their header. The 0 must
      // still stage the full 1024-byte span, or the logo behind it would land too early and the
      // flash comparison would fail.
      const std::uint32_t second = i == 3 ? 0 : read_be32(image.chain.data() + image.Offset(i) + 8);
      ExpectStatus(Command("move " + std::to_string(image.chunks[i].id) + " " + std::to_string(second) + "\r"), 0, 0);
    }
  }

  // Works because both images give the main code the same offset, 1024, and the same span, 4096;
  // nothing outside that range changes.
  Bytes FlashWithNewMainCode() const {
    Bytes expected = image.Flash();
    const Bytes chunk = update.Chunk(1);
    std::copy(chunk.begin(), chunk.end(), expected.begin() + image.Offset(1));
    return expected;
  }

  SmallImage image;
  SmallImage update;
  // Built from image, so it has to be declared after it: members are initialised in declaration
  // order.
  std::optional<BoxDriver> holder{std::in_place, box_options(GetParam(), image)};
  // Restart builds the new box inside the optional's own storage, so this reference then means the
  // new box. The sequence number is not reset and simply counts on.
  BoxDriver& driver = *holder;
  std::uint32_t sequence = 40;
};

TEST_P(PacketBoxTest, VersionIsADataPacketOfTheCommand) {
  const WirePacket reply = Command("version\r");
  EXPECT_EQ(reply.kind, PKT_DATA);
  EXPECT_EQ(reply.sequence, sequence);
  // The payload follows a block number of 0, as in the other data answers to commands.
  EXPECT_EQ(reply.data, concat({be32(0), be32(GetParam())}));
  // The log keeps the command without its line end.
  EXPECT_EQ(driver.box.stats().command_log, std::vector<std::string>{"version"});
}

TEST_P(PacketBoxTest, ChunkListCarriesEveryHeader) {
  const WirePacket reply = Command("chunk\r");
  ASSERT_EQ(reply.kind, PKT_DATA);
  // Two bytes precede the headers: the flash size code and a zero. With five headers of 128 bytes
  // and the block number the data comes to 646 bytes.
  Bytes payload{emu::flash_code_for_size(image.flash_size), 0};
  for (std::size_t i = 0; i < image.chunks.size(); ++i) {
    const Bytes header = slice(image.chain, image.Offset(i), kChunkHeaderSize);
    payload.insert(payload.end(), header.begin(), header.end());
  }
  EXPECT_EQ(reply.data, concat({be32(0), payload}));
}

TEST_P(PacketBoxTest, PlainTransferMovesAndBurnRewriteTheFlash) {
  ExpectStatus(Command("address 0\r"), 0, 0);
  // Staging begins at address 0, so every chunk must be supplied in chain order: the bootloader
  // fills 0 to 1023, the transferred main code 1024 to 5119, and the moves the rest up to 8991.
  ExpectStatus(Command("move " + std::to_string(kChunkIdBootloader) + " 1024\r"), 0, 0);
  const Bytes chunk = update.Chunk(1);
  ExpectStatus(Command("transfer " + std::to_string(chunk.size()) + "\r"), 0, 0);
  EXPECT_EQ(SendBlocks(chunk), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  MoveRest();
  const std::vector<std::string> reports = Burn();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), "B0001");
  // One report per started KiB: 8992 bytes reach into the ninth, and the final "F" follows it.
  EXPECT_EQ(reports[reports.size() - 2], "B0009");  // 8992 bytes staged
  EXPECT_EQ(reports.back(), "F");
  EXPECT_EQ(driver.box.flash(), FlashWithNewMainCode());
  EXPECT_EQ(driver.box.stats().transfers, 1u);
  EXPECT_EQ(driver.box.stats().compressed_transfers, 0u);
}

TEST_P(PacketBoxTest, CompressedTransferIsDecodedBeforeStaging) {
  const Bytes chunk = update.Chunk(1);
  // Both forms a .lzma stream may take.
  for (const Bytes& packed : {lzma_encode_sized(chunk), lzma_encode_with_end_marker(chunk)}) {
    // The counters checked below must start at zero, and the second form must not find the flash
    // already updated by the first.
    Restart();
    ASSERT_LT(packed.size(), chunk.size());
    // The main code's own offset. Only this chunk is staged, so the burn must leave everything
    // before and behind it as it was.
    ExpectStatus(Command("address 1024\r"), 0, 0);
    // The decoded size comes first, then the number of bytes that will arrive; the blocks are
    // counted by the second.
    ExpectStatus(Command("transfer -z " + std::to_string(chunk.size()) + " " + std::to_string(packed.size()) + "\r"), 0, 0);
    const std::vector<std::uint32_t> acks = SendBlocks(packed);
    EXPECT_EQ(acks.size(), (packed.size() + kBlock - 1) / kBlock);
    Burn();
    EXPECT_EQ(driver.box.flash(), FlashWithNewMainCode());
    EXPECT_EQ(driver.box.stats().compressed_transfers, 1u);
    EXPECT_EQ(driver.box.stats().transfer_failures, 0u);
  }
}

TEST_P(PacketBoxTest, CompressedStreamThatDoesNotDecodeIsRefusedAtItsEnd) {
  const Bytes chunk = update.Chunk(1);
  Bytes packed = lzma_encode_sized(chunk);
  // One damaged byte in the middle. The packets themselves are sound, so their CRCs pass and only
  // decoding can notice it.
  packed[packed.size() / 2] ^= 0x55;
  ExpectStatus(Command("address 0\r"), 0, 0);
  ExpectStatus(Command("transfer -z " + std::to_string(chunk.size()) + " " + std::to_string(packed.size()) + "\r"), 0, 0);
  WirePacket last;
  std::uint32_t block = 1;
  for (std::size_t sent = 0; sent < packed.size(); sent += kBlock, ++block) {
    // SendBlocks cannot be used here, as it expects every block to be accepted. Only the answer to
    // the last block is judged.
    last = only_packet(driver.Exchange(data_packet(sequence, block, slice(packed, sent, std::min<std::size_t>(kBlock, packed.size() - sent)))));
  }
  ExpectStatus(last, 1, kStbParameterError);
  EXPECT_EQ(driver.box.stats().transfer_failures, 1u);
  // The failed transfer must leave nothing staged, not even the part that arrived before the
  // error.
  ExpectStatus(Command("burn\r"), 1, kStbNothingToBurn);
}

TEST_P(PacketBoxTest, RepeatedCommandsAreAnsweredAgainButNotDoneTwice) {
  ExpectStatus(Command("address 0\r"), 0, 0);
  const std::string move = "move " + std::to_string(kChunkIdBootloader) + " 0\r";
  ExpectStatus(Command(move), 0, 0);
  // The tool missed the answer: same sequence, next attempt.
  const WirePacket again = Command(move, 1);
  ExpectStatus(again, 0, 0);
  // The answer names the attempt it belongs to, so it is made anew for the repeat and not replayed
  // byte for byte.
  EXPECT_EQ(again.attempt, 1);
  EXPECT_EQ(driver.box.stats().moves, 1u);
  EXPECT_EQ(driver.box.stats().command_retries, 1u);
  // Only one copy was staged: the burn covers exactly one bootloader chunk.
  const std::vector<std::string> reports = Burn();
  // Two staged copies would fill 2048 bytes and add a "B0002".
  EXPECT_EQ(reports, (std::vector<std::string>{"B0001", "F"}));
  // The same text under a new sequence number is a new command.
  ExpectStatus(Command("address 0\r"), 0, 0);
  ExpectStatus(Command(move), 0, 0);
  ExpectStatus(Command(move), 0, 0);
  // One move before the burn and two after it. The repeated one does not count.
  EXPECT_EQ(driver.box.stats().moves, 3u);
}

TEST_P(PacketBoxTest, RepeatedDataCommandsCarryTheSameData) {
  const WirePacket first = Command("chunk\r");
  // The attempt jumps from 0 to 2, as if the packet of attempt 1 had been lost on the way to the
  // box.
  const WirePacket second = Command("chunk\r", 2);
  EXPECT_EQ(second.kind, PKT_DATA);
  EXPECT_EQ(second.data, first.data);
  EXPECT_EQ(second.attempt, 2);
}

TEST_P(PacketBoxTest, RequestsTellWhichBlockArrivedInOrder) {
  ExpectStatus(Command("address 0\r"), 0, 0);
  const Bytes chunk = update.Chunk(1);
  ExpectStatus(Command("transfer " + std::to_string(chunk.size()) + "\r"), 0, 0);
  // Nothing yet: the last block received in order is 0.
  ExpectStatus(only_packet(driver.Exchange(request_packet(sequence, 1))), 0, 0);
  ExpectStatus(only_packet(driver.Exchange(data_packet(sequence, 1, slice(chunk, 0, kBlock)))), 0, 1);
  // The acknowledgement got lost: the tool asks about block 1 and about block 2.
  ExpectStatus(only_packet(driver.Exchange(request_packet(sequence, 1))), 0, 1);
  // The value is the last block received in order, whatever block was asked for. An answer of 1 to
  // a question about block 2 tells the tool to send block 2.
  ExpectStatus(only_packet(driver.Exchange(request_packet(sequence, 2))), 0, 1);
  // Block 1 again (the tool resent it) is acknowledged, not appended again.
  ExpectStatus(only_packet(driver.Exchange(data_packet(sequence, 1, slice(chunk, 0, kBlock)))), 0, 1);
  // A block out of order is answered with the last one in order.
  ExpectStatus(only_packet(driver.Exchange(data_packet(sequence, 3, slice(chunk, 2 * kBlock, kBlock)))), 0, 1);
  // Block 3 came too early and was not kept: the answer to block 2 is 2, not 3, and block 3 has to
  // be sent again.
  for (std::uint32_t block = 2; block <= 4; ++block) {
    ExpectStatus(only_packet(driver.Exchange(data_packet(sequence, block, slice(chunk, (block - 1) * kBlock, kBlock)))), 0, block);
  }
  Burn();
  // A block appended twice would shift everything behind it, so this comparison also proves that
  // the repeat of block 1 left no trace.
  EXPECT_EQ(slice(driver.box.flash(), 0, chunk.size()), chunk);
}

TEST_P(PacketBoxTest, PacketsFromAnotherSequenceAreIgnored) {
  ExpectStatus(Command("address 0\r"), 0, 0);
  ExpectStatus(Command("transfer 1024\r"), 0, 0);
  // Neither a lower nor a higher number draws an answer, not even a refusal, while the transfer is
  // open.
  EXPECT_TRUE(driver.Exchange(data_packet(sequence - 1, 1, Bytes(kBlock, 1))).empty());
  EXPECT_TRUE(driver.Exchange(request_packet(sequence + 1, 1)).empty());
}

TEST_P(PacketBoxTest, AbortStatusEndsTheTransfer) {
  ExpectStatus(Command("address 0\r"), 0, 0);
  ExpectStatus(Command("transfer 2048\r"), 0, 0);
  ExpectStatus(only_packet(driver.Exchange(data_packet(sequence, 1, Bytes(kBlock, 1)))), 0, 1);
  // The abort comes halfway, after 1024 of 2048 bytes. It is not acknowledged, the next block is
  // ignored, and the half already received is not left for a burn.
  EXPECT_TRUE(driver.Exchange(status_packet(sequence, kStatusAbort, 0)).empty());
  EXPECT_TRUE(driver.Exchange(data_packet(sequence, 2, Bytes(kBlock, 2))).empty());
  ExpectStatus(Command("burn\r"), 1, kStbNothingToBurn);
}

// Searches the whole answer, zero bytes included, because the string is built from the byte range
// and not from a C string.
bool holds_packet_tag(const Bytes& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  return text.find("HEAD") != std::string::npos;
}

TEST_P(PacketBoxTest, DamagedPacketsAreDroppedSilently) {
  Bytes bad_data = command_packet(++sequence, "version\r");
  // Damages the payload only: the header CRC still holds and the data CRC does not.
  bad_data[kPacketHeaderSize + 2] ^= 0x01;
  EXPECT_TRUE(driver.Exchange(bad_data).empty());
  Bytes bad_header = command_packet(sequence, "version\r");
  // Adds 0x80 << 16 = 8388608 to a length of 8. The header CRC has to be checked before the length
  // is used, or the box would wait for megabytes and swallow the sound packet below.
  bad_header[12] ^= 0x80;  // in the length field
  // What follows a refused header is plain text to the box: it may come back
  // as echo, but no packet answers it.
  EXPECT_FALSE(holds_packet_tag(driver.Exchange(bad_header)));
  EXPECT_EQ(driver.box.stats().packets_rejected, 2u);
  // A sound packet right behind still gets through.
  EXPECT_EQ(only_packet(driver.Exchange(command_packet(sequence, "version\r"))).kind, PKT_DATA);
}

TEST_P(PacketBoxTest, PacketCutShortIsGivenUp) {
  const Bytes packet = command_packet(++sequence, "version\r");
  // Only 10 of the 19 header bytes arrive, then two seconds of silence. If the box still waited
  // for the rest, it would take the start of the next packet for it.
  EXPECT_TRUE(driver.Exchange(slice(packet, 0, 10), 2000).empty());
  EXPECT_EQ(only_packet(driver.Exchange(command_packet(sequence, "version\r"))).kind, PKT_DATA);
}

// All commands but the last only prepare the state; the value is the code expected from the last
// one.
struct Refusal {
  std::vector<std::string> commands;
  std::uint32_t value;
};

TEST_P(PacketBoxTest, RefusalsCarryTheBootloaderCodes) {
  const std::string main_code = std::to_string(kChunkIdMainCode);
  // Several rows sit right at a limit of the 16384-byte flash. Address 16384 is the first one past
  // the end; 8193 bytes from address 8192 end one byte too far, at 16385; and a dump of 1000 bytes
  // from 16000 would end at 17000. Move and transfer need an address first, while a burn with
  // nothing staged gives the same code with or without one.
  const std::vector<Refusal> refusals = {
      {{"move " + main_code + " 0\r"}, kStbAddressNotInit},
      {{"transfer 10\r"}, kStbAddressNotInit},
      {{"address 16384\r"}, kStbAddressOverflow},
      {{"address 0\r", "move 201195776 0\r"}, kStbChunkNotFound},
      {{"address 0\r", "move " + main_code + " 99\r"}, kStbParameterError},
      {{"burn\r"}, kStbNothingToBurn},
      {{"address 0\r", "burn\r"}, kStbNothingToBurn},
      {{"address 8192\r", "transfer 8193\r"}, kStbNotEnoughBuffer},
      {{"transfer -5\r"}, kStbParameterError},
      {{"dump 16000 1000\r"}, kStbParameterError},
      {{"address x\r"}, kStbParameterError},
      {{"frobnicate\r"}, kErrCommandNotRecognised},
  };
  for (const Refusal& refusal : refusals) {
    // A new box for each row, since an address set by one row would change the refusal of the
    // next.
    BoxDriver fresh(box_options(GetParam(), image));
    WirePacket last;
    for (const std::string& text : refusal.commands) last = only_packet(fresh.Exchange(command_packet(++sequence, text)));
    EXPECT_EQ(last.kind, PKT_STATUS) << refusal.commands.back();
    EXPECT_EQ(last.status(), kStatusFailed) << refusal.commands.back();
    EXPECT_EQ(last.value(), refusal.value) << refusal.commands.back();
  }
}

TEST_P(PacketBoxTest, InjectedStatusOneAnswersMatchingCommandsOnly) {
  emu::BoxOptions options = box_options(GetParam(), image);
  // The injected refusal replaces the command: the move is answered with the given code, not
  // carried out, and counted as one fault. The address command before it does not match and works
  // as usual.
  options.faults.status1_command = "move";
  options.faults.status1_code = 0x10003;
  BoxDriver faulty(options);
  const WirePacket address = only_packet(faulty.Exchange(command_packet(1, "address 0\r")));
  EXPECT_EQ(address.status(), kStatusOk);
  const WirePacket move = only_packet(faulty.Exchange(command_packet(2, "move " + std::to_string(kChunkIdBootloader) + " 0\r")));
  EXPECT_EQ(move.status(), kStatusFailed);
  EXPECT_EQ(move.value(), 0x10003u);
  EXPECT_EQ(faulty.box.stats().moves, 0u);
  EXPECT_EQ(faulty.box.stats().faults_injected, 1u);
}

TEST_P(PacketBoxTest, BurnReportsAreSpacedAndRepeatsAskForTheState) {
  ExpectStatus(Command("address 0\r"), 0, 0);
  const Bytes chunk = update.Chunk(1);
  ExpectStatus(Command("transfer " + std::to_string(chunk.size()) + "\r"), 0, 0);
  SendBlocks(chunk);
  const std::uint32_t burn = ++sequence;
  // Sent with no time passing, so no report can join the acknowledgement, which must be the only
  // packet.
  ExpectStatus(only_packet(driver.Exchange(command_packet(burn, "burn\r"), 0)), 0, 0);
  const std::vector<WirePacket> first = parse_packets(driver.Collect(2));
  // Two milliseconds bring just the first report. The 4096 staged bytes give four progress reports
  // and the final "F", which leaves four packets for the second collection.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(first[0].data.data() + 4), "B0001");
  EXPECT_EQ(first[0].length, 10u);
  // A repeat while burning: still working.
  ExpectStatus(only_packet(driver.Exchange(command_packet(burn, "burn\r", 1), 0)), 2, 0);
  const std::vector<WirePacket> rest = parse_packets(driver.Collect(100));
  ASSERT_EQ(rest.size(), 4u);
  EXPECT_STREQ(reinterpret_cast<const char*>(rest.back().data.data() + 4), "F");
  // A repeat afterwards: finished. Nothing is burnt twice.
  ExpectStatus(only_packet(driver.Exchange(command_packet(burn, "burn\r", 2))), 3, 0);
  EXPECT_EQ(driver.box.stats().burns, 1u);
}

TEST_P(PacketBoxTest, FailingBurnReportsEAndKeepsTheFlash) {
  emu::BoxOptions options = box_options(GetParam(), image);
  options.faults.burn_fails = true;
  BoxDriver failing(options);
  only_packet(failing.Exchange(command_packet(1, "address 0\r")));
  only_packet(failing.Exchange(command_packet(2, "move " + std::to_string(kChunkIdBootloader) + " 0\r")));
  EXPECT_EQ(only_packet(failing.Exchange(command_packet(3, "burn\r"))).status(), kStatusOk);
  const std::vector<WirePacket> reports = parse_packets(failing.Collect(100));
  // One staged KiB gives one progress report; the closing text is then "E" where a successful burn
  // sends "F".
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(reports[1].data.data() + 4), "E");
  EXPECT_EQ(failing.box.flash(), image.Flash());
}

TEST_P(PacketBoxTest, DumpAnswersRequestsWithBlocksAndBlankBlocks) {
  // A size of 0 means everything from the address to the end of the flash, as the 16384 in block 0
  // shows.
  ExpectStatus(Command("dump 0 0\r"), 0, 0);
  const WirePacket header = only_packet(driver.Exchange(request_packet(sequence, 0)));
  ASSERT_EQ(header.kind, PKT_DATA);
  // Block 0 holds the size of the dump, not flash content; the data begins with block 1.
  EXPECT_EQ(header.data, concat({be32(0), be32(image.flash_size)}));
  Bytes dumped;
  std::size_t blank_blocks = 0;
  for (std::uint32_t block = 1; block <= image.flash_size / kBlock; ++block) {
    const WirePacket p = only_packet(driver.Exchange(request_packet(sequence, block)));
    ASSERT_EQ(p.kind, PKT_DATA);
    EXPECT_EQ(p.block(), block);
    // A blank block keeps the length it stands for, 1028, although only its block number is sent.
    // The reader must fill in 0xFF itself, as done below.
    EXPECT_EQ(p.length, 4 + kBlock);
    if (p.blank != 0) {
      ++blank_blocks;
      EXPECT_EQ(p.wire_size, 19u + 4u + 4u);
      dumped.insert(dumped.end(), kBlock, 0xFF);
    } else {
      dumped.insert(dumped.end(), p.data.begin() + 4, p.data.end());
    }
  }
  EXPECT_EQ(dumped, image.Flash());
  EXPECT_EQ(blank_blocks, 7u);  // 9 KiB of chain in a 16 KiB flash
  // Asking for block 17 of 16 is how the tool learns that the dump is over: status 3, not an
  // error.
  ExpectStatus(only_packet(driver.Exchange(request_packet(sequence, image.flash_size / kBlock + 1))), 3, 0);
}

TEST_P(PacketBoxTest, DumpOfARangeEndsWithAShortBlock) {
  ExpectStatus(Command("dump 1000 1500\r"), 0, 0);
  EXPECT_EQ(only_packet(driver.Exchange(request_packet(sequence, 0))).data, concat({be32(0), be32(1500)}));
  const WirePacket first = only_packet(driver.Exchange(request_packet(sequence, 1)));
  const WirePacket second = only_packet(driver.Exchange(request_packet(sequence, 2)));
  EXPECT_EQ(first.data, concat({be32(1), slice(image.Flash(), 1000, 1024)}));
  // The start need not lie on a block boundary. Block 1 covers 1000 to 2023, and the remaining
  // 1500 - 1024 = 476 bytes start at 2024.
  EXPECT_EQ(second.data, concat({be32(2), slice(image.Flash(), 2024, 476)}));
}

TEST_P(PacketBoxTest, HandshakeForgetsTheCommandBeingServed) {
  // A second tool process starts its sequence numbers again.
  ExpectStatus(Command("address 0\r"), 0, 0);
  const std::string move = "move " + std::to_string(kChunkIdBootloader) + " 0\r";
  ExpectStatus(Command(move), 0, 0);
  ASSERT_EQ(driver.Exchange("comtest 2\r"), bytes_of("comtest 2\r"));
  driver.Exchange("ab");
  // Same sequence number, same text and attempt 0 as the move before the handshake. Still
  // remembered, it would count as a repeat and the counter would stay at 1. The move needs no new
  // address command, so the address set earlier survives the handshake.
  ExpectStatus(only_packet(driver.Exchange(command_packet(sequence, move))), 0, 0);
  EXPECT_EQ(driver.box.stats().moves, 2u);
}

// The version is printed in decimal, so the suites are named v48 and v49 for 0x30 and 0x31.
INSTANTIATE_TEST_SUITE_P(PacketVersions, PacketBoxTest, ::testing::Values(0x30u, 0x31u),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

}  // namespace
