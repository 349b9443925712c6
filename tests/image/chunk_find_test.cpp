// The firmware file scan: chain walk, id and bound rules, CRCs, matching.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/firmware_builder.h"
#include "image/chunk.h"
#include "tests/image/chain_files.h"

namespace {

namespace fs = std::filesystem;
using namespace chain_files;
using Text = std::array<std::uint8_t, kChunkTextSize>;

// Pads with zeros and cuts at the field size, so a text of exactly 16 characters leaves no NUL,
// just as in a header.
Text text_of(const std::string& s) {
  Text t{};
  std::memcpy(t.data(), s.data(), std::min(s.size(), t.size()));
  return t;
}

// What a successful look-up writes to its three out parameters. The text is compared over the
// whole field, padding included.
struct Match {
  std::uint32_t offset;
  std::uint32_t send_length;
  Text text;
};

// The bootloader is matched by its version text and the other two by name. The user database sends
// 0x1F0 + 16 = 0x200 bytes although its span in the file is 0x400.
const Match kBootMatch{0x000, 0x200, text_of("SMT05 v1.00 001")};
const Match kMainMatch{0x200, 0x800, text_of("maincodeB")};
const Match kUserDbMatch{0xA00, 0x200, text_of("userdb")};

struct FindCase {
  const char* name;
  std::function<Bytes()> file;
  std::uint32_t wanted;
  // Independent of `match`: the walk writes the out values when it meets the chunk, and a fault
  // further on still turns the result into 0. Such rows have 0 here and a match below.
  int found;
  // The out values a match wrote; none means they stay untouched.
  std::optional<Match> match;
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class ChunkFind : public ::testing::TestWithParam<FindCase> {
 protected:
  TempFile file;
};

// A value no row expects as an offset or send length, so a write to either variable is noticed.
constexpr std::uint32_t kUntouched = 0xA5A5A5A5u;

using FindFunction = std::function<int(const std::string& path, std::uint32_t wanted, std::uint32_t* offset,
                                        std::uint32_t* send_length, std::uint8_t* text)>;

// Shared by both tests, with the look-up passed in as a function, so reading the file and asking a
// finished scan are held to exactly the same results.
void expect_case(const FindCase& c, const std::string& path, const FindFunction& find) {
  std::uint32_t offset = kUntouched;
  std::uint32_t send_length = kUntouched;
  Text text;
  // The filler must differ from real texts and from an all-zero field; otherwise a look-up that
  // merely cleared the text would count as leaving it alone.
  text.fill(0xFF);
  const Text untouched_text = text;

  EXPECT_EQ(find(path, c.wanted, &offset, &send_length, text.data()), c.found);
  // Decided by the presence of a match and not by the return value, because a refused chain may
  // already have written its values.
  if (c.match) {
    EXPECT_EQ(offset, c.match->offset);
    EXPECT_EQ(send_length, c.match->send_length);
    EXPECT_EQ(text, c.match->text);
  } else {
    EXPECT_EQ(offset, kUntouched);
    EXPECT_EQ(send_length, kUntouched);
    EXPECT_EQ(text, untouched_text);
  }
}

TEST_P(ChunkFind, ScansTheWholeChain) {
  expect_case(GetParam(), file.Write(GetParam().file()),
              [](const std::string& path, std::uint32_t wanted, std::uint32_t* offset, std::uint32_t* send_length,
                 std::uint8_t* text) { return chunk_find_in_file(path.c_str(), wanted, offset, send_length, text); });
}

// Several boxes are checked against one scan: it must answer every look-up
// exactly as a walk of the file would, and without the file.
TEST_P(ChunkFind, OneScanAnswersLikeTheWalkAfterTheFileIsGone) {
  const std::string& path = file.Write(GetParam().file());
  const FileChain chain = chunk_chain_scan(path.c_str());
  // The file has to be gone before the first look-up. If the scan went back to the disk for
  // anything, it would fail here instead of passing unnoticed.
  ASSERT_TRUE(fs::remove(path));
  // The path argument is ignored by this function; the answer comes from the captured scan, which
  // outlives the call.
  expect_case(GetParam(), path,
              [&chain](const std::string&, std::uint32_t wanted, std::uint32_t* offset, std::uint32_t* send_length,
                       std::uint8_t* text) { return chunk_chain_find(chain, wanted, offset, send_length, text); });
}

// Each row runs through both tests above, so a new row must hold for the direct search and for the
// stored scan. A fault behind the wanted chunk gives 0 with its values written; a fault in or
// before it gives 0 with nothing written. The id 0x02FE0100 breaks the pair rule by one, as 0x02 +
// 0xFE is 0x100 and not 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Files, ChunkFind,
    ::testing::Values(
        // Sound chains.
        FindCase{"BootloaderGivesItsVersionText", [] { return chain(); }, kChunkIdBootloader, 1, kBootMatch},
        FindCase{"MainCodeGivesItsNameText", [] { return chain(); }, kChunkIdMainCode, 1, kMainMatch},
        FindCase{"BitZeroOfTheWantedIdIsIgnored", [] { return chain(); }, kChunkIdMainCode | 1u, 1, kMainMatch},
        FindCase{"BitZeroOfTheHeaderIdIsIgnored",
                 [] { return chain([](auto& c) { c[1].id = kChunkIdMainCode | 1u; }); }, kChunkIdMainCode, 1,
                 kMainMatch},
        FindCase{"BitOneCounts", [] { return chain(); }, kChunkIdMainCode | 2u, 0, std::nullopt},
        FindCase{"AbsentChunk", [] { return chain(); }, kChunkIdDefaultDb, 0, std::nullopt},
        FindCase{"UserDatabaseSendsLengthPlusSixteen", [] { return chain(); }, kChunkIdUserDb, 1, kUserDbMatch},
        FindCase{"UserDatabaseAsLastChunk",
                 [] { return chain([](auto& c) { c.pop_back(); }); }, kChunkIdUserDb, 1,
                 Match{0xA00, 0x200, text_of("userdb")}},
        // Only a header that really is the bootloader gives its version text.
        FindCase{"BootloaderIdWithBitZeroGivesName",
                 [] { return chain([](auto& c) { c[0].id = kChunkIdBootloader | 1u; }); }, kChunkIdBootloader, 1,
                 Match{0, 0x200, text_of("bootloader")}},
        FindCase{"NameOfSixteenBytesWithoutNul",
                 [] {
                   // The name is exactly 16 characters, so it fills the field to its last byte. A
                   // copy that stopped one short to place a NUL would lose the final letter.
                   return chain([](auto& c) {
                     c[1].name = "maincodeB_16char";
                     c[1].raw_name = true;
                   });
                 },
                 kChunkIdMainCode, 1, Match{0x200, 0x800, text_of("maincodeB_16char")}},
        FindCase{"LaterMatchReplacesEarlier",
                 [] {
                   // Chunk 2 now matches as well, since bit 0 is ignored, and the later one wins.
                   // Its span of 0x400 leaves the last chunk at 0xE00.
                   return chain([](auto& c) {
                     c[2] = make_chunk(kChunkIdMainCode | 1u, "second", "1", 300, 0x400);
                   });
                 },
                 kChunkIdMainCode, 1, Match{0xA00, 0x400, text_of("second")}},
        FindCase{"LastChunkIsOnlyAHeader",
                 [] {
                   // With no data the file ends right behind the 128-byte header, which must still
                   // count as a complete chunk.
                   return chain([](auto& c) {
                     c[3] = make_chunk(kChunkIdLogo1, "logo", "1", 0, 0);
                     // The builder copies the data with memcpy, which must not see a null pointer.
                     c[3].data.reserve(1);
                   });
                 },
                 kChunkIdMainCode, 1, kMainMatch},
        FindCase{"SpanOfTheLargestFlashIsAllowed",
                 [] { return chain([](auto& c) { c[1].span = kMaxNextOffset; }); }, kChunkIdUserDb, 1,
                 Match{0x200 + kMaxNextOffset, 0x200, text_of("userdb")}},
        FindCase{"LengthFillingTheSpanExactly",
                 [] { return chain([](auto& c) { c[1].length = 0x800 - 16; }); }, kChunkIdMainCode, 1, kMainMatch},
        // Chunks without CRC.
        FindCase{"NoCrcSkipsTheCheck",
                 [] {
                   return chain([](auto& c) {
                     c[1].no_crc = true;
                     c[1].corrupt_crc = true;
                   });
                 },
                 kChunkIdMainCode, 1, kMainMatch},
        FindCase{"NoCrcLengthMayRunPastTheEnd",
                 [] {
                   // The length is far larger than the file, but without a CRC those bytes are
                   // never read, and as the last chunk it has no span to exceed.
                   return chain([](auto& c) {
                     c[3].no_crc = true;
                     c[3].length = 0x100000;
                   });
                 },
                 kChunkIdMainCode, 1, kMainMatch},
        FindCase{"NoCrcUserDatabaseWithALengthBeyondThirtyTwoBits",
                 [] {
                   // Dropping the last chunk makes the user database the end of the chain, so no
                   // span limits its length. 0xFFFFFFF5 + 16 does not fit 32 bits, which gives a
                   // send length of 0: the chunk is met and its values are written, yet the answer
                   // is 0.
                   return chain([](auto& c) {
                     c.pop_back();
                     c[2].no_crc = true;
                     c[2].length = 0xFFFFFFF5u;
                   });
                 },
                 kChunkIdUserDb, 0, Match{0xA00, 0, text_of("userdb")}},
        // Broken chains: refused whatever is wanted, even after a match.
        FindCase{"BadCrcOfTheWantedChunk",
                 [] { return chain([](auto& c) { c[1].corrupt_crc = true; }); }, kChunkIdMainCode, 0,
                 std::nullopt},
        FindCase{"BadCrcAfterTheMatch",
                 [] { return chain([](auto& c) { c[3].corrupt_crc = true; }); }, kChunkIdMainCode, 0, kMainMatch},
        FindCase{"FlippedDataByte",
                 [] {
                   Bytes b = chain();
                   // Byte 600 of the main code chunk lies 472 bytes into its data, behind the
                   // 128-byte header. One changed bit must refuse the chain even when the intact
                   // bootloader in front of it is wanted.
                   b[0x200 + 600] ^= 0x01;
                   return b;
                 },
                 kChunkIdBootloader, 0, kBootMatch},
        FindCase{"FirstHeaderIdIsNotTested",
                 [] { return chain([](auto& c) { c[0].id = 0x12345678u; }); }, kChunkIdMainCode, 1, kMainMatch},
        FindCase{"SecondHeaderIdBreaksThePairRule",
                 [] { return chain([](auto& c) { c[1].id = 0x12340100u; }); }, 0x12340100u, 0, std::nullopt},
        FindCase{"LaterHeaderIdBreaksThePairRule",
                 [] { return chain([](auto& c) { c[3].id = 0x02FE0100u; }); }, kChunkIdBootloader, 0, kBootMatch},
        FindCase{"ChainRunsOffTheEnd",
                 [] { return chain([](auto& c) { c[3].next_offset = 0x100; }); }, kChunkIdMainCode, 0,
                 kMainMatch},
        FindCase{"NextHeaderOnlyPartlyInTheFile",
                 [] {
                   // The last chunk now points on to 0xF00, and the file is resized to hold 127 of
                   // the 128 bytes needed there. One byte short has to count as no header at all.
                   Bytes b = chain([](auto& c) { c[3].next_offset = 0x100; });
                   b.resize(0xE00 + 0x100 + 127, 0xFF);
                   return b;
                 },
                 kChunkIdMainCode, 0, kMainMatch},
        FindCase{"NextOffsetAboveTheLargestFlash",
                 [] { return chain([](auto& c) { c[1].span = kMaxNextOffset + 1; }); }, kChunkIdBootloader, 0,
                 kBootMatch},
        FindCase{"LengthBeyondTheSpan",
                 [] { return chain([](auto& c) { c[1].length = 0x800 - 15; }); }, kChunkIdBootloader, 0,
                 kBootMatch},
        // Without a CRC to check, only the span rule stands between the length and the file.
        FindCase{"HugeLengthDoesNotWrapPastTheSpanRule",
                 [] {
                   // 0xFFFFFFF8 + 16 is 0x100000008, which wraps to 8 in 32 bits and would pass as
                   // smaller than the 0x800 span. The sum therefore has to be compared in a wider
                   // type.
                   return chain([](auto& c) {
                     c[1].no_crc = true;
                     c[1].length = 0xFFFFFFF8u;
                   });
                 },
                 kChunkIdBootloader, 0, kBootMatch},
        FindCase{"CrcRangeRunsPastTheEnd",
                 [] { return chain([](auto& c) { c[3].length = 0x1000; }); }, kChunkIdMainCode, 0, kMainMatch},
        FindCase{"FileCutInsideTheLastChunk", [] { return truncated(chain(), 0xE00 + 150); }, kChunkIdMainCode, 0,
                 kMainMatch},
        FindCase{"FileCutInsideTheWantedChunk", [] { return truncated(chain(), 0x200 + 200); }, kChunkIdMainCode, 0,
                 std::nullopt},
        FindCase{"FileShorterThanOneHeader", [] { return truncated(chain(), 127); }, kChunkIdBootloader, 0,
                 std::nullopt},
        FindCase{"EmptyFile", [] { return Bytes{}; }, kChunkIdBootloader, 0, std::nullopt},
        // A match that could not be sent is no match.
        FindCase{"LastChunkHasNoSendLength", [] { return chain(); }, kChunkIdLogo1, 0,
                 Match{0xE00, 0, text_of("logo")}}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

TEST(ChunkFindArguments, MissingFileEmptyPathOrNoTextGiveZero) {
  TempFile file;
  const std::string& path = file.Write(chain());
  std::uint32_t offset = kUntouched;
  std::uint32_t send_length = kUntouched;
  Text text{};
  // The sound file is found, so each refusal below comes from its argument.
  ASSERT_EQ(chunk_find_in_file(path.c_str(), kChunkIdMainCode, &offset, &send_length, text.data()), 1);

  // The successful call above has overwritten both values, so the markers are set again before the
  // refusals.
  offset = send_length = kUntouched;
  const std::string missing = path + ".missing";
  EXPECT_EQ(chunk_find_in_file(missing.c_str(), kChunkIdMainCode, &offset, &send_length, text.data()), 0);
  // A null path is refused in the same way as an empty one, and each out pointer is required:
  // leaving out any of the three gives 0.
  EXPECT_EQ(chunk_find_in_file("", kChunkIdMainCode, &offset, &send_length, text.data()), 0);
  EXPECT_EQ(chunk_find_in_file(nullptr, kChunkIdMainCode, &offset, &send_length, text.data()), 0);
  EXPECT_EQ(chunk_find_in_file(path.c_str(), kChunkIdMainCode, &offset, &send_length, nullptr), 0);
  EXPECT_EQ(chunk_find_in_file(path.c_str(), kChunkIdMainCode, nullptr, &send_length, text.data()), 0);
  EXPECT_EQ(chunk_find_in_file(path.c_str(), kChunkIdMainCode, &offset, nullptr, text.data()), 0);
  // Checked once for all the calls above. A refusal for one missing pointer must not write through
  // the others.
  EXPECT_EQ(offset, kUntouched);
  EXPECT_EQ(send_length, kUntouched);
}

TEST(ChunkFindArguments, DirectoryIsNoFirmware) {
  TempFile file;
  // Uses the folder the temporary file belongs to, which exists whether or not the file was
  // written. On some systems a directory can be opened for reading and only the read fails, so a
  // successful open is not enough to accept a path.
  const std::string dir = fs::path(file.path()).parent_path().string();
  std::uint32_t offset = 0;
  std::uint32_t send_length = 0;
  Text text{};
  EXPECT_EQ(chunk_find_in_file(dir.c_str(), kChunkIdMainCode, &offset, &send_length, text.data()), 0);
}

TEST(ChunkFindSample, EveryChunkOfAGeneratedFirmwareIsFound) {
  // The CRC runs over more than one 1024-byte piece and ends on a partial one.
  const std::vector<emu::ChunkSpec> chunks = emu::sample_chunks(emu::SampleImage{});
  TempFile file;
  const std::string& path = file.Write(emu::build_chain(chunks));
  std::uint32_t expected_offset = 0;
  // Leaves out the last chunk, which has no next offset and so normally no send length; looking it
  // up would give 0.
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    std::uint32_t offset = 0;
    std::uint32_t send_length = 0;
    Text text{};
    // Relies on the sample having no two chunks whose ids differ only in bit 0, as the later one
    // would be returned for both.
    ASSERT_EQ(chunk_find_in_file(path.c_str(), chunks[i].id, &offset, &send_length, text.data()), 1);
    EXPECT_EQ(offset, expected_offset);
    // The stored length leaves out the first 16 bytes of the header: 112 plus the data size. For
    // 384 bytes of data that is 0x1F0, and the user database then sends 0x200.
    const std::uint32_t length = kChunkHeaderSize - 16 + static_cast<std::uint32_t>(chunks[i].data.size());
    EXPECT_EQ(send_length, chunks[i].id == kChunkIdUserDb ? length + 16 : chunks[i].span);
    // Chunks follow each other by span and not by data size, so the gap behind short data counts
    // too. It is added after the checks because the offset belongs to the next chunk.
    expected_offset += chunks[i].span;
  }
}

}  // namespace
