// The firmware file check: crafted files against a chunk list filled as a
// connect would fill it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "session/session.h"
#include "session/file_check.h"
#include "tests/session/firmware_layout.h"
#include "tests/session/session_fixture.h"

namespace {

using Specs = std::vector<emu::ChunkSpec>;

// One row of the table: change_box edits the box's chunks and the file's alike, change_file then
// edits the file's only, so box and file differ just by what change_file does. accepted, notice
// and assigned are the results the test compares.
struct CheckCase {
  const char* label;
  std::function<void(Specs&)> change_box;   // may be empty
  std::function<void(Specs&)> change_file;  // may be empty
  bool accepted;
  std::string notice;          // empty: no message expected
  std::set<int> assigned;      // chunk indices that get the file's path
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.label; }

// Grows span and data together, so the gap behind the data keeps its size. It suits chunks that
// have a span: the user database has span 0 and takes its size from its data, so its row resizes
// the data directly.
void grow_chunk(Specs& specs, int index, std::uint32_t extra) {
  specs[index].span += extra;
  specs[index].data.resize(specs[index].data.size() + extra, 0x5A);
}

// Box and file start with equal names, versions and spans but different data. The bootloader is
// assigned only if its version is newer within the first 14 bytes: SMT05V01000101 beats the box's
// SMT05V01000100, while SMT05V010001009 differs in byte 15 and is kept. The logo and the user
// database are in no assigned set, though their rows show that a larger one refuses the file.
const CheckCase kCases[] = {
    {"SameFlashKeepsTheBootloader", nullptr, nullptr, true, "",
     {layout::kMain, layout::kSizeChecked, layout::kDefaultDb}},
    {"NewerBootloaderIsSent", nullptr, [](Specs& f) { f[layout::kBoot].version = "SMT05V01000200"; }, true, "",
     {layout::kBoot, layout::kMain, layout::kSizeChecked, layout::kDefaultDb}},
    {"NewerInTheLastComparedByte", nullptr, [](Specs& f) { f[layout::kBoot].version = "SMT05V01000101"; }, true,
     "", {layout::kBoot, layout::kMain, layout::kSizeChecked, layout::kDefaultDb}},
    {"BytesBehindTheRevisionDoNotCount", nullptr, [](Specs& f) { f[layout::kBoot].version = "SMT05V010001009"; },
     true, "", {layout::kMain, layout::kSizeChecked, layout::kDefaultDb}},
    {"OlderBootloaderIsKept", nullptr, [](Specs& f) { f[layout::kBoot].version = "SMT05V01000099"; }, true, "",
     {layout::kMain, layout::kSizeChecked, layout::kDefaultDb}},
    {"OtherBootloaderFamilyIsRefused", nullptr, [](Specs& f) { f[layout::kBoot].version = "SMT06V01000100"; },
     false, "Bootloader version not compatible.", {}},
    {"OtherMainCodeNameIsRefused", nullptr, [](Specs& f) { f[layout::kMain].name = "maincodeF"; }, false,
     "Wrong firmware", {}},
    {"EightCharacterMainNameIsNotCompared", [](Specs& b) { b[layout::kMain].name = "maincode"; },
     [](Specs& f) { f[layout::kMain].name = "othercde"; }, true, "",
     {layout::kMain, layout::kSizeChecked, layout::kDefaultDb}},
    {"MainNameComparedOverTheBoxsLength", nullptr, [](Specs& f) { f[layout::kMain].name = "maincodeE2"; }, true,
     "", {layout::kMain, layout::kSizeChecked, layout::kDefaultDb}},
    {"SizeCheckedChunkOneByteTooLarge", nullptr, [](Specs& f) { grow_chunk(f, layout::kSizeChecked, 1); }, false,
     "Select bin File chunk size large than Slave chunk size \n Chunk 0x08F70100 \n Chunk size: 0x00008000", {}},
    {"MainCodeOneByteTooLarge", nullptr, [](Specs& f) { grow_chunk(f, layout::kMain, 1); }, false,
     "Select bin File chunk size large than Slave chunk size \n Chunk 0x01FE0100 \n Chunk size: 0x00040000", {}},
    {"LogoIsSizeTestedToo", nullptr, [](Specs& f) { grow_chunk(f, layout::kLogo, 1); }, false,
     "Select bin File chunk size large than Slave chunk size \n Chunk 0x02FD0100 \n Chunk size: 0x00008000", {}},
    {"UserDatabaseSizeTestedByItsLength", nullptr,
     [](Specs& f) { f[layout::kUserDb].data.resize(0x1001, 0x11); }, false,
     "Select bin File chunk size large than Slave chunk size \n Chunk 0x04FB0100 \n Chunk size: 0x00001080", {}},
    {"SmallerChunksFit", nullptr,
     [](Specs& f) {
       // The span falls from 0x40000 to 0x3F000, which still holds the 0x30000 data bytes. The
       // chunks behind it start 0x1000 earlier than in the box, so this row also shows that
       // offsets come from the file.
       f[layout::kMain].span -= 0x1000;
       f[layout::kUserDb].data.resize(0x10);
     },
     true, "", {layout::kMain, layout::kSizeChecked, layout::kDefaultDb}},
    {"ChunkMissingFromTheFile", nullptr, [](Specs& f) { f.erase(f.begin() + layout::kLogo); }, false,
     "Wrong firmware", {}},
    {"BrokenCrcInTheChain", nullptr, [](Specs& f) { f[layout::kDefaultDb].corrupt_crc = true; }, false,
     "Wrong firmware", {}},
    {"NewerBootloaderLargerThanTheImageBuffer", nullptr,
     [](Specs& f) {
       // The newer version is what brings the size test into play: a bootloader that is kept is
       // not size tested, as a row further down shows with a chunk 0x8000 bytes larger.
       f[layout::kBoot].version = "SMT05V01000200";
       grow_chunk(f, layout::kBoot, 0x4001);  // span 0x8001 > 2 x 0x4000
     },
     false,
     "Chunk in the file is larger than the box's chunk, it cannot be sent.\n Chunk 0xE3000010 \n "
     "File size: 0x00008001 \n Chunk size: 0x00004000",
     {}},
    // Cut to the box's span it would be flashed truncated.
    {"NewerBootloaderOneByteLongerThanTheSpan", nullptr,
     [](Specs& f) {
       f[layout::kBoot].version = "SMT05V01000200";
       grow_chunk(f, layout::kBoot, 1);
     },
     false,
     "Chunk in the file is larger than the box's chunk, it cannot be sent.\n Chunk 0xE3000010 \n "
     "File size: 0x00004001 \n Chunk size: 0x00004000",
     {}},
    {"NewerBootloaderShorterThanTheSpan", nullptr,
     [](Specs& f) {
       f[layout::kBoot].version = "SMT05V01000200";
       // 0x4000 - 0x100 leaves 0x3F00, still enough for the header and the 0x3000 data bytes. The
       // shorter bootloader is sent, so the box's span is an upper limit and not a size to be met.
       f[layout::kBoot].span -= 0x100;
     },
     true, "", {layout::kBoot, layout::kMain, layout::kSizeChecked, layout::kDefaultDb}},
    {"KeptBootloaderIsNotSizeTested", nullptr, [](Specs& f) { grow_chunk(f, layout::kBoot, 0x8000); }, true, "",
     {layout::kMain, layout::kSizeChecked, layout::kDefaultDb}},
    // The file's version field is read as a text, as the box's copy is: what
    // pads it behind its NUL does not count.
    {"PaddingBehindAShortRevisionDoesNotCount", [](Specs& b) { b[layout::kBoot].version = "SMT05V0101"; },
     [](Specs& f) { f[layout::kBoot].version = std::string("SMT05V0101\0\xFF\xFF\xFF\xFF", 15); }, true, "",
     {layout::kMain, layout::kSizeChecked, layout::kDefaultDb}},
    {"PaddingBehindAShortFamilyDoesNotCount", [](Specs& b) { b[layout::kBoot].version = "SMT05"; },
     [](Specs& f) { f[layout::kBoot].version = std::string("SMT05\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 15); },
     true, "", {layout::kMain, layout::kSizeChecked, layout::kDefaultDb}},
    {"PaddedNewerRevisionIsSent", [](Specs& b) { b[layout::kBoot].version = "SMT05V0101"; },
     [](Specs& f) { f[layout::kBoot].version = std::string("SMT05V0102\0\xFF\xFF\xFF\xFF", 15); }, true, "",
     {layout::kBoot, layout::kMain, layout::kSizeChecked, layout::kDefaultDb}},
};

// The parameter has a value only in the TEST_P below. The TEST_F cases use this fixture through an
// alias and must not call GetParam.
class FileCheckTest : public SessionTest, public ::testing::WithParamInterface<CheckCase> {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // Keeps the messages in order of arrival, so a test that compares the whole vector also fails
    // on a second, unexpected notice.
    session.SetNoticeCallback([this](const std::string& text) { notices.push_back(text); });
  }

  // Earlier selections that must not survive any check.
  void fill_stale_slots() {
    Session* ctx = &session;
    // Slot 0 belongs to no chunk and is the exception: the check has to leave whole.bin in place.
    ctx->selections[0] = FileSelection{"whole.bin", 0, 0, 0};
    // Nonzero numbers beside the path, so that a check which cleared the path alone would still be
    // caught.
    for (int slot = 1; slot < kSelectionSlots; ++slot) ctx->selections[slot] = FileSelection{"stale.bin", 5, 6, 1};
  }

  std::vector<std::string> notices;
};

TEST_P(FileCheckTest, AppliesTheRulesOfEachChunkType) {
  const CheckCase& c = GetParam();
  Specs box = layout::chunks(1);
  if (c.change_box) c.change_box(box);
  layout::connect_to(session, emu::build_chain(box));

  Specs file_specs = layout::chunks(2);
  // The box's change goes into the file as well, and before change_file, so that a row such as
  // EightCharacterMainNameIsNotCompared can set its own name on top of it.
  if (c.change_box) c.change_box(file_specs);
  if (c.change_file) c.change_file(file_specs);
  const auto file = emu::build_chain(file_specs);
  const std::string path = folder.File("firmware.bin");
  write_file(path, file);
  fill_stale_slots();

  EXPECT_EQ(check_firmware_file(session, path), c.accepted);

  if (c.notice.empty()) {
    // front() on an empty vector would be undefined, but gtest evaluates the streamed part only
    // when the expectation fails, and then there is a notice to show.
    EXPECT_TRUE(notices.empty()) << notices.front();
  } else {
    EXPECT_EQ(notices, std::vector<std::string>{c.notice});
  }
  const Session* ctx = &session;
  EXPECT_EQ(ctx->selections[0].path, "whole.bin");
  // Chunk i has its selection in slot i + 1. A refused row has an empty assigned set, so the else
  // branch then checks that every chunk slot was emptied.
  for (int i = 0; i + 1 < kSelectionSlots; ++i) {
    const FileSelection& s = ctx->selections[i + 1];
    if (c.assigned.count(i)) {
      EXPECT_EQ(s.path, path) << i;
      EXPECT_EQ(s.has_header, 1) << i;
      EXPECT_EQ(static_cast<std::uint32_t>(s.file_offset), layout::offset_of(file, i)) << i;
      EXPECT_EQ(static_cast<std::uint32_t>(s.file_length), layout::span_of(file, i)) << i;
    } else {
      EXPECT_TRUE(s.path.empty()) << i;
      EXPECT_EQ(s.file_offset, 0) << i;
      EXPECT_EQ(s.file_length, 0) << i;
    }
  }
}

// The label becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, FileCheckTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

using FileCheckSelectionTest = FileCheckTest;

TEST_F(FileCheckSelectionTest, ALaterFileReplacesEverySlotOfTheEarlierOne) {
  layout::connect_to(session, emu::build_chain(layout::chunks(1)));
  Specs newer = layout::chunks(2);
  // A newer version makes the first file fill the bootloader slot. The second file has the box's
  // version and leaves that chunk out, so a path found there later could only come from the first.
  newer[layout::kBoot].version = "SMT05V01000200";
  const std::string first = folder.File("newer.bin");
  write_file(first, emu::build_chain(newer));
  const std::string second = folder.File("same.bin");
  write_file(second, emu::build_chain(layout::chunks(3)));

  ASSERT_TRUE(check_firmware_file(session, first));
  ASSERT_EQ(session.selections[1 + layout::kBoot].path, first);
  ASSERT_TRUE(check_firmware_file(session, second));

  const Session* ctx = &session;
  EXPECT_TRUE(ctx->selections[1 + layout::kBoot].path.empty());
  for (const FileSelection& s : ctx->selections) EXPECT_TRUE(s.path.empty() || s.path == second);
}

TEST_F(FileCheckSelectionTest, ARefusedFileLeavesNoSelectionOfAnEarlierFile) {
  layout::connect_to(session, emu::build_chain(layout::chunks(1)));
  const std::string good = folder.File("good.bin");
  write_file(good, emu::build_chain(layout::chunks(2)));
  Specs bad = layout::chunks(2);
  bad[layout::kLogo].corrupt_crc = true;  // refused late, after earlier chunks passed
  const std::string refused = folder.File("bad.bin");
  write_file(refused, emu::build_chain(bad));

  // Fills the slots first, so that the empty slots below show a clearing and not just an untouched
  // session.
  ASSERT_TRUE(check_firmware_file(session, good));
  EXPECT_FALSE(check_firmware_file(session, refused));

  for (const FileSelection& s : session.selections) {
    EXPECT_TRUE(s.path.empty());
    EXPECT_EQ(s.file_length, 0);
  }
  EXPECT_EQ(notices, std::vector<std::string>{"Wrong firmware"});
}

TEST_F(FileCheckSelectionTest, AFileThatCannotBeOpenedIsReportedWithItsPath) {
  layout::connect_to(session, emu::build_chain(layout::chunks(1)));
  fill_stale_slots();
  const std::string missing = folder.File("missing.bin");

  EXPECT_FALSE(check_firmware_file(session, missing));

  EXPECT_EQ(notices, std::vector<std::string>{missing + "\nCannot open the file."});
  for (int slot = 1; slot < kSelectionSlots; ++slot) EXPECT_TRUE(session.selections[slot].path.empty());
}

TEST_F(FileCheckSelectionTest, AnEmptyFileIsRefusedWithoutMessage) {
  layout::connect_to(session, emu::build_chain(layout::chunks(1)));
  const std::string empty = folder.File("empty.bin");
  write_file(empty, {});
  EXPECT_FALSE(check_firmware_file(session, empty));
  EXPECT_TRUE(notices.empty());
}

// Several boxes are checked against one scan of the file: each box's layout
// gets its own verdict, and the file is not read again.
TEST_F(FileCheckSelectionTest, OneScanChecksBoxesOfDifferentLayoutsWithoutTheFile) {
  const std::string path = folder.File("firmware.bin");
  const auto file = emu::build_chain(layout::chunks(2));
  write_file(path, file);
  const FileChain chain = chunk_chain_scan(path.c_str());
  // With the file gone, a check that opened it again would fail, so success below rests on the
  // scan alone.
  ASSERT_TRUE(std::filesystem::remove(path));

  layout::connect_to(session, emu::build_chain(layout::chunks(1)));
  ASSERT_TRUE(check_firmware_file(session, path, chain));
  EXPECT_EQ(session.selections[1 + layout::kMain].path, path);
  EXPECT_EQ(static_cast<std::uint32_t>(session.selections[1 + layout::kMain].file_offset),
            layout::offset_of(file, layout::kMain));
  EXPECT_TRUE(notices.empty());

  Specs other_family = layout::chunks(1);
  // The front of the version differs from the file's while the revision digits 01000100 agree, so
  // the refusal comes from the family.
  other_family[layout::kBoot].version = "OTHER5V01000100";
  // Connecting again replaces the chunk list in the same session but leaves the selections alone.
  // The slots filled by the first check are still set here, so the last loop shows that the
  // refusal clears them.
  layout::connect_to(session, emu::build_chain(other_family));
  EXPECT_FALSE(check_firmware_file(session, path, chain));
  EXPECT_EQ(notices, std::vector<std::string>{"Bootloader version not compatible."});
  for (int slot = 1; slot < kSelectionSlots; ++slot) EXPECT_TRUE(session.selections[slot].path.empty());
}

TEST_F(FileCheckSelectionTest, WithoutANoticeCallbackRefusalsStaySilent) {
  // An empty std::function throws when called, so the check has to test for it before it reports.
  session.SetNoticeCallback({});
  layout::connect_to(session, emu::build_chain(layout::chunks(1)));
  EXPECT_FALSE(check_firmware_file(session, folder.File("missing.bin")));
}

}  // namespace
