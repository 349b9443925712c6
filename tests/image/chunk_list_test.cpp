// Chunk ids, spans and the box's chunk list.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/firmware_builder.h"
#include "image/chunk.h"
#include "link/big_endian.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Field = std::array<std::uint8_t, kChunkTextSize>;

// A text field exactly as it lies in a record: the bytes given, then `pad`.
Field field(const std::string& bytes, std::uint8_t pad = 0) {
  // The array starts out uninitialised, so the fill has to come before the copy; it sets the bytes
  // the text does not reach. Longer input is cut at 16 bytes.
  Field f;
  f.fill(pad);
  std::memcpy(f.data(), bytes.data(), std::min(bytes.size(), f.size()));
  return f;
}

// One record before encoding. The defaults are zero numbers and empty texts, so a test sets only
// the fields it is about.
struct Record {
  std::uint32_t id = 0;
  std::uint32_t length = 0;
  std::uint32_t next_offset = 0;
  std::uint32_t crc = 0;
  Field name = field("");
  Field version = field("");
  Field extra = field("");
};

// Builds the payload as the parser reads it: two prefix bytes, then 128 bytes for each record. Two
// records make 258 bytes.
Bytes payload(std::uint8_t flash_code, std::uint8_t aux, const std::vector<Record>& records) {
  Bytes out{flash_code, aux};
  for (const Record& r : records) {
    // Bytes 64 to 127 are never read; fill them with something that would show.
    Bytes rec(kChunkListRecordSize, 0x5A);
    // Four big-endian numbers fill bytes 0 to 15, and the three texts follow at 16, 32 and 48
    // without gaps. The parser depends on these same positions.
    write_be32(&rec[0], r.id);
    write_be32(&rec[4], r.length);
    write_be32(&rec[8], r.next_offset);
    write_be32(&rec[12], r.crc);
    std::memcpy(&rec[16], r.name.data(), kChunkTextSize);
    std::memcpy(&rec[32], r.version.data(), kChunkTextSize);
    std::memcpy(&rec[48], r.extra.data(), kChunkTextSize);
    out.insert(out.end(), rec.begin(), rec.end());
  }
  return out;
}

// Every number depends on the index, so a record stored in the wrong entry or read at the wrong
// step shows up. Record 2 has id 0x01FE0102, length 0x3000 and next offset 0x6000.
Record numbered_record(std::uint32_t i) {
  Record r;
  r.id = 0x01FE0100u + i;
  r.length = 0x1000u * (i + 1);
  r.next_offset = 0x2000u * (i + 1);
  r.crc = 0xC0000000u | i;
  r.name = field("chunk" + std::to_string(i));
  return r;
}

// Copies all 16 bytes, including those behind a NUL, which chunk_text would hide. The array
// reference in the parameter makes the compiler refuse a field of another size.
Field as_field(const char (&text)[kChunkTextSize]) {
  Field f;
  std::memcpy(f.data(), text, f.size());
  return f;
}

// A list whose every byte shows whether the parser touched it.
ChunkList marked_list() {
  ChunkList list;
  list.flash_size = 0xAAAA;
  list.aux_byte = 0xBBBB;
  list.count = 0xCCCC;
  for (int i = 0; i < kChunkListCapacity; ++i) {
    ChunkInfo& c = list.chunks[i];
    // The id differs from entry to entry, so moving one marked entry over another is noticed too.
    c.id = 0xDEAD0000u + static_cast<std::uint32_t>(i);
    c.length = c.next_offset = c.crc = 0x77777777u;
    std::memset(c.name, 'n', kChunkTextSize);
    std::memset(c.version, 'v', kChunkTextSize);
    std::memset(c.extra_text, 'x', kChunkTextSize);
    // Set to 1 because the parser is expected to clear it; an entry that was parsed shows 0.
    c.send_flag = 1;
  }
  return list;
}

// Compares member by member, not the whole struct as memory, so padding between members cannot
// matter. Texts are compared over the full field since the markers have no NUL.
bool same_chunk(const ChunkInfo& a, const ChunkInfo& b) {
  return a.id == b.id && a.length == b.length && a.next_offset == b.next_offset && a.crc == b.crc &&
         std::memcmp(a.name, b.name, kChunkTextSize) == 0 && std::memcmp(a.version, b.version, kChunkTextSize) == 0 &&
         std::memcmp(a.extra_text, b.extra_text, kChunkTextSize) == 0 && a.send_flag == b.send_flag;
}

TEST(ChunkType, ComparesTheUpperSixteenBitsOnly) {
  const struct {
    std::uint32_t id;
    int type;
  } cases[] = {
      {0xE3000010u, 1}, {0xE3000000u, 1}, {0xE300FFFFu, 1}, {0xE3010010u, 0}, {0x01FE0100u, 2},
      {0x01FE0000u, 2}, {0x01FEFFFFu, 2}, {0x01FE1234u, 2}, {0x01FF0100u, 0}, {0x00FE0100u, 0},
      {0x08F70100u, 3}, {0x08F7ABCDu, 3}, {0x03FC0100u, 4}, {0x03FC0001u, 4}, {0x04FB0100u, 0},
      {0x02FD0100u, 0}, {0x02FD0300u, 0}, {0x00000000u, 0}, {0xFFFFFFFFu, 0},
  };
  // The types are compared as integers, which also pins the enum's numeric values. A single
  // changed bit in the upper half, as from 0xE300 to 0xE301, is enough to give 0.
  for (const auto& c : cases) EXPECT_EQ(static_cast<int>(chunk_type(c.id)), c.type) << std::hex << c.id;
}

TEST(ChunkFlashSize, NextOffsetElseLengthPlusSixteen) {
  const struct {
    std::uint32_t length;
    std::uint32_t next_offset;
    std::uint32_t span;
  } cases[] = {
      {0x70, 0x10000, 0x10000},
      {0x1F0, 0x400, 0x400},
      {0x1F0, 0, 0x200},
      {0, 0, 16},
      {0xFFFFFFEFu, 0, 0xFFFFFFFFu},
      // Would wrap to a few bytes; held at the largest span instead.
      {0xFFFFFFF5u, 0, 0xFFFFFFFFu},
      {0xFFFFFFFFu, 0, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    ChunkInfo chunk;
    chunk.length = c.length;
    chunk.next_offset = c.next_offset;
    EXPECT_EQ(chunk_flash_size(chunk), c.span) << std::hex << c.length << " " << c.next_offset;
  }
}

TEST(ChunkList, FlashSizeForEveryCode) {
  const std::vector<int> small = {1, 2, 7, 10};
  const std::vector<int> medium = {3, 4, 8, 9, 11, 13};
  const std::vector<int> large = {5, 6, 12, 14, 15, 16};
  auto in = [](const std::vector<int>& set, int code) { return std::find(set.begin(), set.end(), code) != set.end(); };
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int code = 0; code <= 255; ++code) {
    // A code in none of the three lists gives size 0, and parsing still succeeds: an unknown code
    // is not an error at this level.
    const std::uint32_t expected = in(small, code) ? 0x80000u : in(medium, code) ? 0x100000u : in(large, code) ? 0x200000u : 0u;
    EXPECT_EQ(chunk_flash_size_for_code(static_cast<std::uint8_t>(code)), expected) << code;
    ChunkList list;
    // The prefix alone is a valid payload, with no records behind it.
    const Bytes p{static_cast<std::uint8_t>(code), 0x42};
    ASSERT_EQ(chunk_list_parse(p.data(), static_cast<std::uint32_t>(p.size()), list), kOk);
    EXPECT_EQ(list.flash_size, expected) << code;
    EXPECT_EQ(list.aux_byte, 0x42u);
  }
}

TEST(ChunkList, RecordCountFollowsThePayloadLength) {
  // Built once with the full fifteen records. The cases pass only a shorter length, so the parser
  // must go by that length and not by what happens to follow in the buffer.
  const Bytes full = payload(16, 3, [] {
    std::vector<Record> records;
    for (std::uint32_t i = 0; i < 15; ++i) records.push_back(numbered_record(i));
    return records;
  }());
  const struct {
    std::uint32_t length;
    std::uint32_t count;
  } cases[] = {{2, 0}, {3, 0}, {129, 0}, {130, 1}, {131, 1}, {257, 1}, {258, 2}, {259, 2}, {2 + 128 * 15, 15}};
  // The count is (length - 2) / 128 rounded down: 257 leaves 255 bytes and one record, 258 leaves
  // 256 and two. An incomplete record at the end is dropped without an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(chunk_list_record_count(c.length), c.count);
    ChunkList list = marked_list();
    // A copy taken before parsing, to prove that the entries behind the count are not cleared.
    const ChunkList before = list;
    ASSERT_EQ(chunk_list_parse(full.data(), c.length, list), kOk);
    EXPECT_EQ(list.count, c.count);
    EXPECT_EQ(list.flash_size, 0x200000u);
    EXPECT_EQ(list.aux_byte, 3u);
    for (std::uint32_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(list.chunks[i].id, numbered_record(i).id);
      EXPECT_EQ(list.chunks[i].send_flag, 0u);
    }
    // Records beyond the count keep what they held.
    for (std::uint32_t i = c.count; i < kChunkListCapacity; ++i) EXPECT_TRUE(same_chunk(list.chunks[i], before.chunks[i])) << i;
  }
}

TEST(ChunkList, PayloadShorterThanItsPrefix) {
  for (std::uint32_t length : {0u, 1u}) {
    SCOPED_TRACE(length);
    // Both bytes are really there, so reading past the stated length would show as an aux byte of
    // 9 and not crash.
    const Bytes p{5, 9};
    ChunkList list = marked_list();
    EXPECT_EQ(chunk_list_parse(p.data(), length, list), kOk);
    EXPECT_EQ(list.count, 0u);
    // With one byte the flash code 5 is already used and gives 0x200000. A prefix byte that is
    // missing counts as 0 and replaces the marker, so no old value survives.
    EXPECT_EQ(list.flash_size, length == 1 ? 0x200000u : 0u);
    EXPECT_EQ(list.aux_byte, 0u);
  }
}

TEST(ChunkList, DecodesNumbersBigEndianAndTextsUpToTheirNul) {
  Record boot;
  boot.id = 0xE3000010u;
  boot.length = 0x0000FF70u;
  boot.next_offset = 0x00010000u;
  boot.crc = 0x12345678u;
  // The explicit size of 13 is needed: without it the string would end at the embedded NUL and the
  // bytes behind it would never reach the record.
  boot.name = field(std::string("boot\0junkjunk", 13));  // bytes behind the NUL are not taken
  boot.version = field("SMT01 v1.02 0007");              // all 16 bytes, no NUL
  boot.extra = field("");                                // NUL at once
  Record main;
  main.id = 0x01FE0100u;
  main.name = field("maincodeB");
  main.version = field("0123456789ABCDE");  // 15 bytes and the NUL

  const Bytes p = payload(13, 0x81, {boot, main});
  ChunkList list;
  // Starts at 1 so that the 0 expected below can only come from the parser.
  list.chunks[0].send_flag = 1;
  ASSERT_EQ(chunk_list_parse(p.data(), static_cast<std::uint32_t>(p.size()), list), kOk);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.flash_size, 0x100000u);
  EXPECT_EQ(list.aux_byte, 0x81u);

  const ChunkInfo& c0 = list.chunks[0];
  EXPECT_EQ(c0.id, 0xE3000010u);
  EXPECT_EQ(c0.length, 0x0000FF70u);
  EXPECT_EQ(c0.next_offset, 0x00010000u);
  EXPECT_EQ(c0.crc, 0x12345678u);
  EXPECT_EQ(c0.send_flag, 0u);
  // The NUL itself is taken, and everything behind it must read 0xFF. Neither the junk from the
  // record nor zeros may appear there.
  EXPECT_EQ(as_field(c0.name), field(std::string("boot\0", 5), 0xFF));
  EXPECT_EQ(as_field(c0.version), field("SMT01 v1.02 0007"));
  // An empty text is a NUL followed by fifteen 0xFF bytes, not sixteen zeros.
  EXPECT_EQ(as_field(c0.extra_text), field(std::string(1, '\0'), 0xFF));
  EXPECT_EQ(chunk_text(c0.name), "boot");
  EXPECT_EQ(chunk_text(c0.version), "SMT01 v1.02 0007");
  EXPECT_EQ(chunk_text(c0.extra_text), "");

  const ChunkInfo& c1 = list.chunks[1];
  EXPECT_EQ(as_field(c1.name), field(std::string("maincodeB\0", 10), 0xFF));
  // No padding value is needed, as 15 characters and the NUL fill the field completely.
  EXPECT_EQ(as_field(c1.version), field(std::string("0123456789ABCDE\0", 16)));
  EXPECT_EQ(chunk_text(c1.name), "maincodeB");
  EXPECT_EQ(chunk_text(c1.version), "0123456789ABCDE");
}

TEST(ChunkList, TextWithoutNulStaysInItsField) {
  // The fields lie back to back; a reader running past the first would pick up the next.
  ChunkInfo chunk;
  std::memset(chunk.name, 'A', kChunkTextSize);
  std::memset(chunk.version, 'B', kChunkTextSize);
  // chunk_text has to stop at 16 bytes on its own, since there is no NUL to find in either field.
  EXPECT_EQ(chunk_text(chunk.name), std::string(16, 'A'));
}

TEST(ChunkList, FifteenRecordsAreTaken) {
  std::vector<Record> records;
  for (std::uint32_t i = 0; i < 15; ++i) records.push_back(numbered_record(i));
  const Bytes p = payload(5, 1, records);
  ChunkList list = marked_list();
  // The array has an entry beyond the fifteen a list may fill. Saving it shows that the last
  // accepted record does not spill over.
  const ChunkInfo sixteenth = list.chunks[15];
  ASSERT_EQ(chunk_list_parse(p.data(), static_cast<std::uint32_t>(p.size()), list), kOk);
  ASSERT_EQ(list.count, 15u);
  for (std::uint32_t i = 0; i < 15; ++i) {
    EXPECT_EQ(list.chunks[i].id, records[i].id);
    EXPECT_EQ(list.chunks[i].length, records[i].length);
    EXPECT_EQ(list.chunks[i].next_offset, records[i].next_offset);
    EXPECT_EQ(list.chunks[i].crc, records[i].crc);
    EXPECT_EQ(chunk_text(list.chunks[i].name), "chunk" + std::to_string(i));
  }
  EXPECT_TRUE(same_chunk(list.chunks[15], sixteenth));
}

// The limit is checked before any record is decoded: the call fails with count 0 and every entry
// as it was, not with the first fifteen taken over.
TEST(ChunkList, MoreRecordsThanASessionHoldsAreRefusedWhole) {
  for (std::uint32_t records : {16u, 17u, 100u}) {
    SCOPED_TRACE(records);
    std::vector<Record> r;
    for (std::uint32_t i = 0; i < records; ++i) r.push_back(numbered_record(i));
    const Bytes p = payload(6, 2, r);
    ChunkList list = marked_list();
    const ChunkList before = list;
    EXPECT_EQ(chunk_list_parse(p.data(), static_cast<std::uint32_t>(p.size()), list), kErrTargetUnrecognised);
    EXPECT_EQ(list.count, 0u);
    // The two prefix values are set even on this failure, so after an error they are already those
    // of the refused payload.
    EXPECT_EQ(list.flash_size, 0x200000u);
    EXPECT_EQ(list.aux_byte, 2u);
    for (int i = 0; i < kChunkListCapacity; ++i) EXPECT_TRUE(same_chunk(list.chunks[i], before.chunks[i])) << i;
  }
}

TEST(ChunkList, RecordsFromAFirmwareChainGiveItsLayout) {
  // A record is the first 64 bytes of the chunk's header, so the box's list
  // of a flash built from a chain must reproduce that chain's spans.
  emu::SampleImage sample;
  const std::vector<emu::ChunkSpec> layout = emu::sample_chunks(sample);
  const Bytes image = emu::build_chain(layout);
  Bytes p{16, 0};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    // Takes the first 128 bytes at each chunk's offset, so the records come from encoded headers
    // and not from the specs they are compared with.
    Bytes record(image.begin() + static_cast<std::ptrdiff_t>(pos),
                 image.begin() + static_cast<std::ptrdiff_t>(pos) + kChunkListRecordSize);
    p.insert(p.end(), record.begin(), record.end());
    // Reads the next offset by hand from bytes 8 to 11. Each byte is widened first, because a
    // uint8_t would be promoted to int and a value of 0x80 or more shifted by 24 would not fit it.
    const std::uint32_t next = (std::uint32_t{image[pos + 8]} << 24) | (std::uint32_t{image[pos + 9]} << 16) |
                               (std::uint32_t{image[pos + 10]} << 8) | image[pos + 11];
    pos += next;
  }
  ChunkList list;
  ASSERT_EQ(chunk_list_parse(p.data(), static_cast<std::uint32_t>(p.size()), list), kOk);
  ASSERT_EQ(list.count, layout.size());
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < list.count; ++i) {
    EXPECT_EQ(list.chunks[i].id, layout[i].id);
    EXPECT_EQ(chunk_text(list.chunks[i].name), layout[i].name);
    // The last chunk has no next offset and adds its length plus 16 instead. Without that rule the
    // total would fall short of the image size by the whole last chunk.
    total += chunk_flash_size(list.chunks[i]);
  }
  EXPECT_EQ(total, image.size());
  EXPECT_EQ(chunk_type(list.chunks[0].id), ChunkType::kBootloader);
  EXPECT_EQ(chunk_type(list.chunks[1].id), ChunkType::kMainCode);
}

}  // namespace
