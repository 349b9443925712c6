// The one walk over a firmware file: the record of every header it reads,
// the chain's verdict (its first fault), and the file check's entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "image/chunk.h"
#include "link/crc32.h"
#include "tests/image/chain_files.h"

namespace {

using namespace chain_files;

// The base chain with a second main code chunk (id bit 0 set) in place of chunk `slot`.
Bytes main_code_again(std::size_t slot, const char* name, std::uint32_t span) {
  // The slot and span have to fit each other. A span of 0x400 at slot 2 is what the user database
  // had there, so the last chunk stays at 0xE00; a span of 0 at slot 3 keeps that chunk the end of
  // the chain. The data is 300 bytes in both cases.
  return chain([=](auto& c) { c[slot] = make_chunk(kChunkIdMainCode | 1u, name, "1", 300, span); });
}

// ---- the chain's verdict ----

struct VerdictCase {
  const char* name;
  std::function<Bytes()> file;
  ChainFault fault;
  // Zero-based place of the chunk the verdict is about. For a sound chain it is the last chunk, 3
  // in the base chain, and not 0 or -1.
  int index;
  // File offset of that same chunk, the sum of the next offsets before it: 0x200 + 0x800 + 0x400
  // gives 0xE00 for chunk 3.
  std::uint64_t offset;
  std::uint32_t id;
  // Chunks accepted before the first fault. It stands still once a fault is set, even if the walk
  // reads on, so it can be lower than `records`.
  int chunks;
  HeaderRule rule;
  // Counts the header at fault too, when it could be read whole: a broken id in chunk 2 gives 3, a
  // file shorter than one header gives 0.
  std::size_t records;  // headers the walk read
};

// GoogleTest finds this by argument lookup when it prints a parameter. Without it, a failing case
// would be shown as a dump of the struct's bytes.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class ChainVerdict : public ::testing::TestWithParam<VerdictCase> {
 protected:
  TempFile file;
};

// Runs one table row: builds the image, writes it out, walks it and compares the whole verdict.
// The opened check is an ASSERT because the remaining fields say nothing about the image if the
// walk never started.
TEST_P(ChainVerdict, NamesTheFirstFaultAndReadsOnlyWhatItCanFollow) {
  const VerdictCase& c = GetParam();
  // The local `chain` hides the builder function chain() from here on, its own initializer
  // included. The image therefore has to come from the case's function or from a variable made
  // earlier.
  const FileChain chain = chunk_chain_scan(file.Write(c.file()).c_str());
  ASSERT_TRUE(chain.opened);
  // `sound` must agree with the fault in both directions: true exactly when there is none, so a
  // bad CRC makes the chain unsound although the walk reads to the end.
  EXPECT_EQ(chain.sound, c.fault == ChainFault::kNone);
  EXPECT_EQ(chain.scan.fault, c.fault);
  EXPECT_EQ(chain.scan.index, c.index);
  EXPECT_EQ(chain.scan.offset, c.offset);
  EXPECT_EQ(chain.scan.id, c.id);
  EXPECT_EQ(chain.scan.chunks, c.chunks);
  EXPECT_EQ(chain.scan.rule, c.rule);
  EXPECT_EQ(chain.records.size(), c.records);
}

// Only the bad id and bad bounds rows below expect a rule; CRC, truncation and end faults leave it
// at kNone.
constexpr HeaderRule kNoRule = HeaderRule::kNone;

// Chunks of the base chain start at 0, 0x200, 0xA00 and 0xE00, and each row breaks one or two of
// them. A length counts from 16 bytes into the header, so 0x800 - 15 needs 0x801 bytes and misses
// the 0x800 span by one. Cutting the file at 0xE00 + 150 leaves the last 128-byte header whole
// with 22 bytes of data, hence a fourth record but only three accepted chunks. A next offset of
// 0x100 in the last chunk points to 0xF00, where no header follows.
INSTANTIATE_TEST_SUITE_P(
    Files, ChainVerdict,
    ::testing::Values(
        VerdictCase{"Sound", [] { return chain(); }, ChainFault::kNone, 3, 0xE00, kChunkIdLogo1, 4, kNoRule, 4},
        // A CRC fault is the verdict, but the walk goes on so that the chain can be listed.
        VerdictCase{"BadCrcIsTheVerdictAndTheWalkGoesOn",
                    [] { return chain([](auto& c) { c[1].corrupt_crc = true; }); }, ChainFault::kCrcMismatch, 1,
                    0x200, kChunkIdMainCode, 1, kNoRule, 4},
        VerdictCase{"OfTwoBadCrcsTheFirstCounts",
                    [] {
                      // The second bad CRC must not overwrite the first: index and offset stay at
                      // chunk 1, and the count stays 1 although chunk 2 between them is good. All
                      // four headers are still recorded.
                      return chain([](auto& c) {
                        c[1].corrupt_crc = true;
                        c[3].corrupt_crc = true;
                      });
                    },
                    ChainFault::kCrcMismatch, 1, 0x200, kChunkIdMainCode, 1, kNoRule, 4},
        VerdictCase{"BadCrcThenABrokenIdStopsThere",
                    [] {
                      // Two kinds of fault in one chain. The CRC fault in chunk 1 stays the
                      // verdict, with no rule set, while the broken id in chunk 2 ends the walk,
                      // so the records stop at 3 and not 4.
                      return chain([](auto& c) {
                        c[1].corrupt_crc = true;
                        c[2].id = 0x12340100u;
                      });
                    },
                    ChainFault::kCrcMismatch, 1, 0x200, kChunkIdMainCode, 1, kNoRule, 3},
        VerdictCase{"BrokenIdRule", [] { return chain([](auto& c) { c[2].id = 0x12340100u; }); }, ChainFault::kBadId,
                    2, 0xA00, 0x12340100u, 2, HeaderRule::kIdPair, 3},
        VerdictCase{"FirstIdIsNotTested", [] { return chain([](auto& c) { c[0].id = 0x12340100u; }); },
                    ChainFault::kNone, 3, 0xE00, kChunkIdLogo1, 4, kNoRule, 4},
        VerdictCase{"FirstNextOffsetBeyondTheLargestFlash",
                    [] { return chain([](auto& c) { c[0].next_offset = kMaxNextOffset + 1; }); },
                    ChainFault::kBadBounds, 0, 0, kChunkIdBootloader, 0, HeaderRule::kNextOffsetBeyondFlash, 1},
        VerdictCase{"LengthBeyondTheSpan", [] { return chain([](auto& c) { c[1].length = 0x800 - 15; }); },
                    ChainFault::kBadBounds, 1, 0x200, kChunkIdMainCode, 1, HeaderRule::kLengthBeyondSpan, 2},
        VerdictCase{"CrcRangePastTheEnd", [] { return truncated(chain(), 0xE00 + 150); }, ChainFault::kTruncated, 3,
                    0xE00, kChunkIdLogo1, 3, kNoRule, 4},
        // kNoEnd names the chunk that would follow, and the id of the last one read.
        VerdictCase{"ChainWithoutEnd", [] { return chain([](auto& c) { c[3].next_offset = 0x100; }); },
                    ChainFault::kNoEnd, 4, 0xF00, kChunkIdLogo1, 4, kNoRule, 4},
        VerdictCase{"ShorterThanAHeader", [] { return truncated(chain(), kChunkHeaderSize - 1); },
                    ChainFault::kTooShort, 0, 0, 0, 0, kNoRule, 0},
        VerdictCase{"Empty", [] { return Bytes{}; }, ChainFault::kTooShort, 0, 0, 0, 0, kNoRule, 0}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

TEST(ChainVerdict, ACrcMismatchCarriesBothCrcs) {
  TempFile file;
  const Bytes bytes = chain([](auto& c) { c[1].corrupt_crc = true; });
  const FileChain walked = chunk_chain_scan(file.Write(bytes).c_str());
  // at() throws if the walk ended before chunk 1, which fails the test instead of reading outside
  // the vector.
  const ChunkRecord& main = walked.records.at(1);
  EXPECT_EQ(walked.scan.crc, main.crc);
  // Recomputes the CRC from the image itself, not from what the walk reports. The range starts
  // kHeaderCrcStart bytes into chunk 1, which lies at 0x200, and has the length its header states.
  EXPECT_EQ(walked.scan.computed_crc, crc32_update(kCrcInitial, bytes.data() + 0x200 + kHeaderCrcStart,
                                                   static_cast<int>(main.length)));
  // Guards the setup: if the builder had not really spoiled the CRC, the two comparisons above
  // could both pass on equal values.
  EXPECT_NE(walked.scan.crc, walked.scan.computed_crc);
}

// Not opening is a different result from having nothing to read: an empty file that does open
// gives kTooShort with `opened` true, while here both flags are false and the fault is
// kCannotOpen.
TEST(ChainVerdict, AFileThatCannotBeOpenedHasNoRecords) {
  TempFile file;
  for (const char* path : {"", file.path().c_str()}) {  // nothing written yet
    const FileChain chain = chunk_chain_scan(path);
    EXPECT_FALSE(chain.opened);
    EXPECT_FALSE(chain.sound);
    EXPECT_EQ(chain.scan.fault, ChainFault::kCannotOpen);
    EXPECT_TRUE(chain.records.empty());
  }
}

// ---- the records ----

struct RecordRow {
  std::uint64_t offset;
  std::uint32_t id;
  std::uint32_t next_offset;
  const char* name;
  const char* version;
  ChunkRole role;
  CrcVerdict crc;
  // Usually the same as next_offset. The user database is the exception, with its length plus 16,
  // and a last chunk of another kind gets 0.
  std::uint32_t send_length;
  // True only if the whole chain is sound, no later chunk has the same id with bit 0 ignored, and
  // there is something to send. One fault anywhere clears it on every row, including those before
  // the fault.
  bool taken;
};

struct RecordsCase {
  const char* name;
  std::function<Bytes()> file;
  std::vector<RecordRow> rows;
};

void PrintTo(const RecordsCase& c, std::ostream* os) { *os << c.name; }

class ChainRecords : public ::testing::TestWithParam<RecordsCase> {
 protected:
  TempFile file;
};

TEST_P(ChainRecords, SayWhatEachHeaderAndItsDataHold) {
  // The image is kept in memory because the CRCs are recomputed from it further down,
  // independently of the file the walk read.
  const Bytes bytes = GetParam().file();
  const FileChain chain = chunk_chain_scan(file.Write(bytes).c_str());
  // Has to be an ASSERT: the loop uses one index for both vectors, and a missing row would be read
  // out of bounds.
  ASSERT_EQ(chain.records.size(), GetParam().rows.size());
  for (std::size_t i = 0; i < chain.records.size(); ++i) {
    SCOPED_TRACE(i);
    const ChunkRecord& record = chain.records[i];
    const RecordRow& row = GetParam().rows[i];
    EXPECT_EQ(record.offset, row.offset);
    EXPECT_EQ(record.id, row.id);
    EXPECT_EQ(record.next_offset, row.next_offset);
    EXPECT_EQ(chunk_text(record.name), row.name);
    EXPECT_EQ(chunk_text(record.version), row.version);
    EXPECT_EQ(record.role, row.role);
    EXPECT_EQ(record.crc_verdict, row.crc);
    EXPECT_EQ(record.send_length, row.send_length);
    EXPECT_EQ(record.taken_by_check, row.taken);
    // The other verdicts have no computed value to compare. For kUnreadable the range also runs
    // past the end of `bytes`, so recomputing it here would read outside the vector.
    if (row.crc == CrcVerdict::kGood || row.crc == CrcVerdict::kBad) {
      EXPECT_EQ(record.computed_crc, crc32_update(kCrcInitial, bytes.data() + record.offset + kHeaderCrcStart,
                                                  static_cast<int>(record.length)));
    }
  }
}

constexpr auto kGood = CrcVerdict::kGood;

// The base chain's rows; each case changes what it edits.
std::vector<RecordRow> base_rows() {
  // Each offset is the one above plus its next_offset, so 0x200 + 0x800 gives 0xA00. A case that
  // changes a span has to move the rows below it as well.
  return {
      {0x000, kChunkIdBootloader, 0x200, "bootloader", "SMT05 v1.00 001", ChunkRole::kBootloader, kGood, 0x200, true},
      {0x200, kChunkIdMainCode, 0x800, "maincodeB", "2.0", ChunkRole::kMainCode, kGood, 0x800, true},
      {0xA00, kChunkIdUserDb, 0x400, "userdb", "1", ChunkRole::kUserDb, kGood, kUserDbLength + 16, true},
      // The last chunk has no span to send.
      {0xE00, kChunkIdLogo1, 0, "logo", "1", ChunkRole::kLogo, kGood, 0, false},
  };
}

// Every call starts from freshly built rows, so an edit in one case cannot leak into another.
std::vector<RecordRow> edited_rows(const std::function<void(std::vector<RecordRow>&)>& edit) {
  std::vector<RecordRow> rows = base_rows();
  edit(rows);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ChainRecords,
    ::testing::Values(
        RecordsCase{"Sound", [] { return chain(); }, base_rows()},
        RecordsCase{"NoCrcIsNotChecked",
                    [] {
                      // Both flags are set together so that a walk which compared the CRC anyway
                      // would turn the chain unsound. Only the verdict of row 1 changes; all
                      // `taken` values stay as they were.
                      return chain([](auto& c) {
                        c[1].no_crc = true;
                        c[1].corrupt_crc = true;
                      });
                    },
                    edited_rows([](auto& r) { r[1].crc = CrcVerdict::kNotCarried; })},
        // Nothing is taken from a chain that is not sound, and every chunk after the fault is still read.
        RecordsCase{"BadCrc", [] { return chain([](auto& c) { c[1].corrupt_crc = true; }); },
                    edited_rows([](auto& r) {
                      r[1].crc = CrcVerdict::kBad;
                      for (RecordRow& row : r) row.taken = false;
                    })},
        RecordsCase{"CrcRangePastTheEnd", [] { return truncated(chain(), 0xE00 + 150); },
                    edited_rows([](auto& r) {
                      // The header of the last chunk is complete, so its record keeps offset, id
                      // and texts; only the data needed for the CRC is cut off.
                      r[3].crc = CrcVerdict::kUnreadable;
                      for (RecordRow& row : r) row.taken = false;
                    })},
        // A later chunk of an id (bit 0 aside) is the one the check takes.
        RecordsCase{"LaterChunkOfAnIdIsTaken",
                    [] { return main_code_again(2, "second", 0x400); },
                    edited_rows([](auto& r) {
                      // The earlier main code stays listed with a good CRC and just loses its
                      // place in the check. The new chunk has the span of the one it replaces, so
                      // row 3 needs no edit.
                      r[1].taken = false;
                      r[2] = {0xA00, kChunkIdMainCode | 1u, 0x400, "second", "1",
                              ChunkRole::kMainCode, kGood, 0x400, true};
                    })},
        // The header that breaks a rule is read, and is the last.
        RecordsCase{"BrokenIdEndsTheRecords", [] { return chain([](auto& c) { c[2].id = 0x12340100u; }); },
                    edited_rows([](auto& r) {
                      // The chunk behind the broken header is never reached, so its row goes. Row
                      // 2 keeps its offset, name and CRC verdict, since the data is unchanged.
                      r.pop_back();
                      r[2].id = 0x12340100u;
                      r[2].role = ChunkRole::kOther;
                      // Without the user database id the special length rule no longer applies,
                      // and the send length falls back to the next offset, 0x400.
                      r[2].send_length = 0x400;
                      for (RecordRow& row : r) row.taken = false;
                    })}),
    [](const ::testing::TestParamInfo<RecordsCase>& info) { return std::string(info.param.name); });

TEST(ChainRecords, TheBrokenRuleIsOnTheRecordThatBreaksIt) {
  TempFile file;
  // 0x800 plus the 16 bytes in front of the counted range is 0x810, more than the chunk's 0x800
  // span. The walk must stop at this record, which is why only two are expected.
  const Bytes bytes = chain([](auto& c) { c[1].length = 0x800; });
  const FileChain walked = chunk_chain_scan(file.Write(bytes).c_str());
  ASSERT_EQ(walked.records.size(), 2u);
  EXPECT_EQ(walked.records[0].broken_rule, HeaderRule::kNone);
  EXPECT_EQ(walked.records[1].broken_rule, HeaderRule::kLengthBeyondSpan);
}

// ---- the file check's entries ----

struct EntriesCase {
  const char* name;
  std::function<Bytes()> file;
  std::vector<std::size_t> records;  // the record behind each entry, in order
};

void PrintTo(const EntriesCase& c, std::ostream* os) { *os << c.name; }

class ChainEntries : public ::testing::TestWithParam<EntriesCase> {
 protected:
  TempFile file;
};

// Entries are judged by the first fault alone, unlike `taken_by_check`: a chain with a later fault
// still has entries for the chunks before it, and the last chunk has one even though its send
// length is 0.
TEST_P(ChainEntries, AreTheLastChunkOfEachIdBeforeTheFirstFault) {
  const FileChain chain = chunk_chain_scan(file.Write(GetParam().file()).c_str());
  ASSERT_EQ(chain.entries.size(), GetParam().records.size());
  for (std::size_t i = 0; i < chain.entries.size(); ++i) {
    SCOPED_TRACE(i);
    const FileChainEntry& entry = chain.entries[i];
    // Stops here on a wrong index, because the record fetched with it is the source of all the
    // expectations that follow.
    ASSERT_EQ(entry.record, GetParam().records[i]);
    const ChunkRecord& record = chain.records.at(entry.record);
    // The entry holds the id with the variant bit cleared. That makes two main code chunks
    // differing in bit 0 share one entry.
    EXPECT_EQ(entry.id, record.id & ~kChunkIdVariantBit);
    EXPECT_EQ(entry.offset, record.offset);
    EXPECT_EQ(entry.send_length, record.send_length);
  }
}

// Order follows the first chunk of each id, not the one finally kept: when record 3 replaces
// record 1 it moves into the second place, giving 0, 3, 2.
INSTANTIATE_TEST_SUITE_P(
    Files, ChainEntries,
    ::testing::Values(
        EntriesCase{"Sound", [] { return chain(); }, {0, 1, 2, 3}},
        EntriesCase{"LaterChunkOfAnIdReplacesTheEarlierInItsPlace",
                    [] { return main_code_again(3, "again", 0); },
                    {0, 3, 2}},
        // Past a fault the walk only lists: a later chunk of an id must not replace the one before the fault.
        EntriesCase{"NothingFromBehindAFault",
                    [] {
                      return chain([](auto& c) {
                        // The faulty chunk gets no entry itself, so record 2 is missing from the
                        // expected list as well as record 3.
                        c[2].corrupt_crc = true;
                        c[3] = make_chunk(kChunkIdMainCode, "later", "1", 100, 0);
                      });
                    },
                    {0, 1}},
        EntriesCase{"NoneWhenTheFirstChunkIsFaulty", [] { return chain([](auto& c) { c[0].corrupt_crc = true; }); },
                    {}}),
    [](const ::testing::TestParamInfo<EntriesCase>& info) { return std::string(info.param.name); });

// ---- the format's rules ----

struct IdRuleCase {
  std::uint32_t id;
  bool pair_ok;
  ChunkRole role;
};

TEST(ChunkIdRules, PairRuleAndRole) {
  // An id passes the pair rule here when its top two bytes add up to 0xFF: 0xFF + 0x00 passes,
  // 0x12 + 0x34 = 0x46 does not, and neither does 0xFF + 0xFF. The role is decided separately, so
  // an id can pass the rule and still be kOther.
  const IdRuleCase cases[] = {
      {kChunkIdBootloader, false, ChunkRole::kBootloader},  // only tested after the first chunk
      {kChunkIdMainCode, true, ChunkRole::kMainCode},
      {kChunkIdMainCode | 0xFFFFu, true, ChunkRole::kMainCode},  // the type goes by the upper 16 bits
      {kChunkIdSizeChecked, true, ChunkRole::kSizeChecked},
      {kChunkIdDefaultDb, true, ChunkRole::kDefaultDb},
      {kChunkIdUserDb, true, ChunkRole::kUserDb},
      {kChunkIdUserDb | 1u, true, ChunkRole::kOther},  // known by its full value only
      {kChunkIdLogo2, true, ChunkRole::kLogo},
      {0x12340100u, false, ChunkRole::kOther},
      {0xFFFFFFFFu, false, ChunkRole::kOther},
      {0xFF000000u, true, ChunkRole::kOther},
  };
  for (const IdRuleCase& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(chunk_id_pair_ok(c.id), c.pair_ok);
    EXPECT_EQ(chunk_role_of(c.id), c.role);
  }
}

TEST(ChunkIdRules, SendLengthAndMatchText) {
  struct Case {
    std::uint32_t id;
    std::uint32_t length;
    std::uint32_t next_offset;
    std::uint32_t send_length;
    // Where in the header the text for matching starts: the version for the exact bootloader id,
    // the name for all others.
    int text_offset;
  };
  // The user database gives 0x1F0 + 16 = 0x200 whether or not it has a next offset, but setting
  // bit 0 of its id brings back the plain rule and 0x400. A sum that reaches 2^32 gives 0, the
  // same answer as a last chunk without a span: nothing to send.
  const Case cases[] = {
      {kChunkIdUserDb, 0x1F0, 0x400, 0x200, kHeaderNameOffset},
      {kChunkIdUserDb, 0x1F0, 0, 0x200, kHeaderNameOffset},
      {kChunkIdUserDb, 0xFFFFFFF0u, 0, 0, kHeaderNameOffset},  // length + 16 does not fit 32 bits
      {kChunkIdUserDb | 1u, 0x1F0, 0x400, 0x400, kHeaderNameOffset},
      {kChunkIdMainCode, 0x1F0, 0x800, 0x800, kHeaderNameOffset},
      {kChunkIdLogo1, 0x1F0, 0, 0, kHeaderNameOffset},
      {kChunkIdBootloader, 0x1F0, 0x200, 0x200, kHeaderVersionOffset},
      {kChunkIdBootloader | 1u, 0x1F0, 0x200, 0x200, kHeaderNameOffset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(chunk_send_length(c.id, c.length, c.next_offset), c.send_length);
    EXPECT_EQ(chunk_match_text_offset(c.id), c.text_offset);
  }
  // Only bit 0 is ignored when ids are compared; a difference in bit 1 already makes another
  // chunk.
  EXPECT_TRUE(chunk_ids_match(kChunkIdMainCode, kChunkIdMainCode | 1u));
  EXPECT_FALSE(chunk_ids_match(kChunkIdMainCode, kChunkIdMainCode | 2u));
}

}  // namespace
