// Why the file check refused a file, as typed facts beside its message: one
// row per rule, the chunk it failed on, and the chain's first fault as the
// scan finds it before any box is asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "session/file_check.h"
#include "session/file_refusal.h"
#include "session/session.h"
#include "tests/session/firmware_layout.h"
#include "tests/session/session_fixture.h"

namespace {

using Specs = std::vector<emu::ChunkSpec>;
using Bytes = std::vector<std::uint8_t>;

// One refusal and the facts the check must leave in session.file_refusal. chunk_index counts the
// box's chunks, so it can name a chunk that the file lacks. file_text stays empty for rules that
// compare no text.
struct RefusalCase {
  const char* label;
  std::function<void(Specs&)> change_file;
  RefusalRule rule;
  int chunk_index;          // -1: none
  const char* file_text;    // kMainCodeName, kBootloaderVersion
  ChainFault chain_fault;   // kChain
};

[[maybe_unused]] void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

const RefusalCase kRefusals[] = {
    {"ChunkMissing", [](Specs& f) { f.erase(f.begin() + layout::kLogo); }, RefusalRule::kChunkMissing, layout::kLogo,
     "", ChainFault::kNone},
    {"MainCodeName", [](Specs& f) { f[layout::kMain].name = "maincodeF"; }, RefusalRule::kMainCodeName,
     layout::kMain, "maincodeF", ChainFault::kNone},
    {"BootloaderVersion", [](Specs& f) { f[layout::kBoot].version = "SMT06V01000100"; },
     RefusalRule::kBootloaderVersion, layout::kBoot, "SMT06V01000100", ChainFault::kNone},
    {"Size", [](Specs& f) { f[layout::kSizeChecked].span += 0x10; }, RefusalRule::kChunkSize, layout::kSizeChecked,
     "", ChainFault::kNone},
    // The logo moved to the end: found, but with next_offset 0 it has no length.
    {"ChunkEndsTheChain",
     [](Specs& f) {
       // The logo moves behind the user database and the order of the others stays, so the file
       // still has all its chunks and only the logo's place at the end matters.
       std::rotate(f.begin() + layout::kLogo, f.begin() + layout::kLogo + 1, f.end());
     },
     RefusalRule::kChunkEndsChain, layout::kLogo, "", ChainFault::kNone},
    // A broken chain hides every chunk: the first one looked for is where the check stops.
    {"Crc", [](Specs& f) { f[layout::kDefaultDb].corrupt_crc = true; }, RefusalRule::kChain, layout::kBoot, "",
     ChainFault::kCrcMismatch},
};

class FileRefusalTest : public SessionTest, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The front ends read the reason while the notice is out: it must be there by then.
    session.SetNoticeCallback([this](const std::string&) { rule_at_notice = session.file_refusal.rule; });
    layout::connect_to(session, emu::build_chain(layout::chunks(1)));
  }

  // Uses one name for all files, so a second call in a test replaces the first file.
  std::string Write(const Bytes& bytes) {
    const std::string path = folder.File("firmware.bin");
    write_file(path, bytes);
    return path;
  }

  // Stays kNone if no notice goes out, which the empty file case relies on.
  RefusalRule rule_at_notice = RefusalRule::kNone;
};

TEST_P(FileRefusalTest, NamesTheRuleAndTheChunk) {
  const RefusalCase& c = GetParam();
  Specs file = layout::chunks(2);
  c.change_file(file);
  const std::string path = Write(emu::build_chain(file));

  ASSERT_FALSE(check_firmware_file(session, path));

  const FileRefusal& refusal = session.file_refusal;
  EXPECT_EQ(refusal.rule, c.rule);
  EXPECT_EQ(rule_at_notice, c.rule);
  EXPECT_EQ(refusal.path, path);
  EXPECT_EQ(refusal.chunk_index, c.chunk_index);
  if (c.chunk_index >= 0) {
    // Compared with the box's list, as a missing chunk has no header in the file to take an id
    // from.
    EXPECT_EQ(refusal.chunk.id, session.chunk_list.chunks[c.chunk_index].id);
  }
  EXPECT_EQ(refusal.file_text, c.file_text);
  EXPECT_EQ(refusal.chain.fault, c.chain_fault);
  if (c.rule == RefusalRule::kChunkSize) {
    // In the size row the box's chunk spans 0x8000 and the file's 0x8010, so the refusal must
    // carry both numbers and not just the excess.
    EXPECT_EQ(refusal.span, chunk_flash_size(session.chunk_list.chunks[c.chunk_index]));
    EXPECT_EQ(refusal.file_length, refusal.span + 0x10);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FileRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.label); });

using FileRefusalStateTest = FileRefusalTest;

TEST_F(FileRefusalStateTest, AnAcceptedFileClearsTheLastReasonAndBoxTextsAreKept) {
  Specs other = layout::chunks(2);
  other[layout::kMain].name = "maincodeF";
  ASSERT_FALSE(check_firmware_file(session, Write(emu::build_chain(other))));
  // The refused file carries maincodeF; box_text has to hold the box's own name, so that both
  // sides of the mismatch can be shown.
  EXPECT_EQ(session.file_refusal.box_text, chunk_text(session.chunk_list.chunks[layout::kMain].name));

  // The session still holds the kMainCodeName reason here, so kNone below shows that accepting a
  // file resets it.
  ASSERT_TRUE(check_firmware_file(session, Write(emu::build_chain(layout::chunks(2)))));
  EXPECT_EQ(session.file_refusal.rule, RefusalRule::kNone);
}

TEST_F(FileRefusalStateTest, AnEmptyFileKeepsItsReasonWithoutANotice) {
  ASSERT_FALSE(check_firmware_file(session, Write({})));
  EXPECT_EQ(session.file_refusal.rule, RefusalRule::kEmpty);
  EXPECT_EQ(rule_at_notice, RefusalRule::kNone) << "no notice for an empty file";
}

// ---- before any box: the file alone ----

struct PrecheckCase {
  const char* label;
  std::function<Bytes()> bytes;  // empty function: no file at all
  RefusalRule rule;
  ChainFault fault;
  // Zero-based position in the chain; compared only in rows whose rule is kChain.
  int fault_index;
};

[[maybe_unused]] void PrintTo(const PrecheckCase& c, std::ostream* os) { *os << c.label; }

Bytes sound() { return emu::build_chain(layout::chunks(2)); }
// Applies the change to the specs before the chain is built. Damage that the specs do not express,
// such as a cut file, is done on the finished bytes instead.
Bytes with(const std::function<void(Specs&)>& change) {
  Specs specs = layout::chunks(2);
  change(specs);
  return emu::build_chain(specs);
}

// The index tells how far the scan came: the third chunk is 2. In TextFile each 32-bit field reads
// 0x78787878, far outside the 4096 bytes, which gives kBadBounds.
const PrecheckCase kPrechecks[] = {
    {"Sound", sound, RefusalRule::kNone, ChainFault::kNone, 0},
    {"PaddedLikeAFlashDump", [] { return layout::padded_flash(sound()); }, RefusalRule::kNone, ChainFault::kNone, 0},
    {"Missing", nullptr, RefusalRule::kCannotOpen, ChainFault::kNone, 0},
    {"Empty", [] { return Bytes{}; }, RefusalRule::kEmpty, ChainFault::kNone, 0},
    {"ShorterThanAHeader", [] { return Bytes(100, 0x41); }, RefusalRule::kChain, ChainFault::kTooShort, 0},
    {"TextFile", [] { return Bytes(4096, 'x'); }, RefusalRule::kChain, ChainFault::kBadBounds, 0},
    {"BadIdOfTheThirdChunk", [] { return with([](Specs& f) { f[2].id = 0x12345678; }); }, RefusalRule::kChain,
     ChainFault::kBadId, 2},
    {"CrcOfTheFourthChunk", [] { return with([](Specs& f) { f[3].corrupt_crc = true; }); }, RefusalRule::kChain,
     ChainFault::kCrcMismatch, 3},
    {"DataPastTheEnd",
     [] {
       Bytes chain = sound();
       // Leaves the user database 0x90 bytes of its 0x1080: its header and 0x10 data bytes. The
       // header must survive so that the scan can read a length the file does not hold.
       chain.resize(layout::offset_of(chain, layout::kUserDb) + 0x90);
       return chain;
     },
     RefusalRule::kChain, ChainFault::kTruncated, layout::kUserDb},
    // The last chunk points just past itself, where the file ends.
    {"NoChunkEndsTheChain",
     [] {
       return with([](Specs& f) {
         emu::ChunkSpec& last = f.back();
         // The user database has span 0, so the offset becomes header plus data, 0x1080. No chunk
         // then has next offset 0 and the walk reaches the end of the file, one index past the
         // last chunk.
         last.next_offset = last.span != 0 ? last.span : static_cast<std::uint32_t>(kChunkHeaderSize + last.data.size());
       });
     },
     RefusalRule::kChain, ChainFault::kNoEnd, layout::kCount},
};

// No box is connected: the precheck gets the path alone and must judge without a chunk list.
class PrecheckTest : public SessionTest, public ::testing::WithParamInterface<PrecheckCase> {};

TEST_P(PrecheckTest, FindsTheFirstFaultOfTheFileAlone) {
  const PrecheckCase& c = GetParam();
  const std::string path = folder.File("firmware.bin");
  if (c.bytes) write_file(path, c.bytes());
  const FileRefusal refusal = firmware_file_precheck(path);
  EXPECT_EQ(refusal.rule, c.rule);
  EXPECT_EQ(refusal.path, path);
  if (c.rule == RefusalRule::kChain) {
    EXPECT_EQ(refusal.chain.fault, c.fault);
    EXPECT_EQ(refusal.chain.index, c.fault_index);
  }
  // Both checksums are kept in the refusal, and they must differ, or the values would contradict
  // the fault.
  if (c.fault == ChainFault::kCrcMismatch) {
    EXPECT_NE(refusal.chain.crc, refusal.chain.computed_crc);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PrecheckTest, ::testing::ValuesIn(kPrechecks),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
