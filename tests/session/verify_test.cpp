// Reading back the box's flash and comparing it with the file, on its own
// and right after an upgrade's burn, against an in-process box in virtual
// time.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "emulator/virtual_box.h"
#include "protocol/dispatch.h"
#include "session/file_check.h"
#include "session/session.h"
#include "session/verify.h"
#include "session/worker.h"
#include "tests/session/firmware_layout.h"
#include "tests/session/session_fixture.h"
#include "tests/support/in_process_box.h"

namespace {

struct Generation {
  const char* label;
  std::uint32_t version;
  int transfer_format2;  // the settings' choice for a box that reports no version
};

[[maybe_unused]] void PrintTo(const Generation& c, std::ostream* os) { *os << c.label; }

// The first raw dialect can only stream the whole flash; the others read
// ranges. Its boxes report no version: the settings name the dialect.
const Generation kGenerations[] = {{"RawStream", 0x10, 0}, {"RawBlocks", 0x21, 1}, {"Packet", 0x31, 1}};

const std::vector<ChunkVerdict> kAllMatch = {ChunkVerdict::kKept,  ChunkVerdict::kMatch, ChunkVerdict::kMatch,
                                             ChunkVerdict::kMatch, ChunkVerdict::kKept,  ChunkVerdict::kKept};

class VerifyTest : public SessionTest, public ::testing::WithParamInterface<Generation> {
 protected:
  // Starts a box of the generation, connects to it and chooses the newer
  // firmware file. A weak byte at `weak_offset` of chunk `weak_chunk` comes
  // out inverted from every burn.
  void ConnectAndChoose(int weak_chunk = -1, std::uint32_t weak_offset = 0) {
    emu::BoxOptions options = layout::box(GetParam().version);
    if (weak_chunk >= 0) {
      const auto chain = emu::build_chain(layout::chunks(1));
      options.faults.weak_flash_byte = layout::offset_of(chain, weak_chunk) + weak_offset;
    }
    line_.emplace(session.link, std::move(options));
    session.transfer_format2 = GetParam().transfer_format2;
    ASSERT_NO_FATAL_FAILURE(connect(session, recorder));
    ASSERT_EQ(stb_dump_reads_ranges(session.link), GetParam().version != 0x10);
    ASSERT_NO_FATAL_FAILURE(choose_firmware(session, folder.File("firmware.bin"), layout::chunks(2)));
  }

  ResultEvent Run(int mode) {
    session.mode = mode;
    return run_work(session, recorder);
  }

  // The read-back of a box that took the file.
  ResultEvent VerifyAfterUpgrade(int weak_chunk = -1, std::uint32_t weak_offset = 0) {
    ConnectAndChoose(weak_chunk, weak_offset);
    const ResultEvent upgraded = Run(kModeUpgrade);
    EXPECT_TRUE(upgraded.ok()) << upgraded.text;
    return Run(kModeVerify);
  }

  std::vector<ChunkVerdict> VerdictKinds() {
    std::vector<ChunkVerdict> kinds;
    for (const VerifyEvent& v : recorder.All<VerifyEvent>()) kinds.push_back(v.verdict);
    return kinds;
  }

  const emu::BoxStats& Stats() const { return line_->box.stats(); }

  // Goes with the test, after the tear-down has waited for the worker.
  std::optional<InProcessBox> line_;
};

TEST_P(VerifyTest, ABoxThatTookTheFileMatchesItInEverySentChunk) {
  const ResultEvent result = VerifyAfterUpgrade();

  EXPECT_TRUE(result.ok()) << result.text;
  EXPECT_EQ(VerdictKinds(), kAllMatch);
  const auto chain = emu::build_chain(layout::chunks(1));
  for (const VerifyEvent& v : recorder.All<VerifyEvent>()) {
    EXPECT_EQ(v.flash_offset, layout::offset_of(chain, v.chunk)) << v.chunk;
  }
  EXPECT_EQ(Stats().burns, 1u);  // the read-back writes nothing
}

TEST_P(VerifyTest, ABoxThatWasNotUpgradedDiffersInEverySentChunk) {
  ConnectAndChoose();

  const ResultEvent result = Run(kModeVerify);

  EXPECT_EQ(result.code, kErrVerifyMismatch);
  EXPECT_EQ(result.step, SessionStep::kVerify);
  EXPECT_EQ(result.text, "The flash differs from the file!");
  const std::vector<ChunkVerdict> expected = {ChunkVerdict::kKept,    ChunkVerdict::kDiffers, ChunkVerdict::kDiffers,
                                              ChunkVerdict::kDiffers, ChunkVerdict::kKept,    ChunkVerdict::kKept};
  EXPECT_EQ(VerdictKinds(), expected);
}

TEST_P(VerifyTest, AByteChangedInASentChunkIsFoundAtItsOffsetAndNamed) {
  constexpr std::uint32_t kWeakOffset = 0x1234;
  const ResultEvent result = VerifyAfterUpgrade(layout::kSizeChecked, kWeakOffset);

  EXPECT_EQ(result.code, kErrVerifyMismatch);
  std::vector<ChunkVerdict> expected = kAllMatch;
  expected[layout::kSizeChecked] = ChunkVerdict::kDiffers;
  EXPECT_EQ(VerdictKinds(), expected);
  EXPECT_EQ(recorder.All<VerifyEvent>()[layout::kSizeChecked].first_difference, kWeakOffset);
  const std::string name = chunk_text(session.chunk_list.chunks[layout::kSizeChecked].name);
  const auto chain = emu::build_chain(layout::chunks(1));
  char flash_offset[16];
  std::snprintf(flash_offset, sizeof flash_offset, "0x%08X", layout::offset_of(chain, layout::kSizeChecked) + kWeakOffset);
  EXPECT_TRUE(recorder.HasText("Chunk " + name + " differs from the file at 0x00001234 (flash " + flash_offset +
                               ")\r\n"));
}

// Kept chunks are the box's own: the file says nothing about them.
TEST_P(VerifyTest, AByteChangedInAKeptChunkIsNotCompared) {
  const ResultEvent result = VerifyAfterUpgrade(layout::kLogo, 0x40);

  EXPECT_TRUE(result.ok()) << result.text;
  EXPECT_EQ(VerdictKinds(), kAllMatch);
}

TEST_P(VerifyTest, AnUpgradeThatVerifiesRebootsOnlyAConfirmedFlash) {
  ConnectAndChoose();
  session.verify_after_burn = true;

  const ResultEvent result = Run(kModeUpgrade);

  EXPECT_TRUE(result.ok()) << result.text;
  EXPECT_EQ(VerdictKinds(), kAllMatch);
  EXPECT_EQ(Stats().reboots, 1u);
  EXPECT_EQ(recorder.StatusLines().back(), "Rebooting");
}

TEST_P(VerifyTest, AnUpgradeWhoseReadBackDiffersLeavesTheBoxInItsBootloader) {
  ConnectAndChoose(layout::kMain, 0x200);
  session.verify_after_burn = true;

  const ResultEvent result = Run(kModeUpgrade);

  EXPECT_EQ(result.code, kErrVerifyMismatch);
  EXPECT_EQ(result.step, SessionStep::kVerify);
  EXPECT_TRUE(result.burn_started);
  EXPECT_EQ(Stats().burns, 1u);
  EXPECT_EQ(Stats().reboots, 0u);
  EXPECT_EQ(recorder.StatusLines().back(), "Verify failed, not rebooting: flash the box again.");
}

// An upgrade would refuse it; a cut image compared would prove nothing.
TEST_P(VerifyTest, ASelectionLongerThanTheSpanIsRefusedBeforeAnythingIsRead) {
  ConnectAndChoose();
  FileSelection& main = session.selections[1 + layout::kMain];
  main.file_length = static_cast<std::int32_t>(chunk_flash_size(session.chunk_list.chunks[layout::kMain]) + 1);

  const ResultEvent result = Run(kModeVerify);

  EXPECT_EQ(result.code, kErrReadFileData);
  EXPECT_TRUE(recorder.All<VerifyEvent>().empty());
  EXPECT_EQ(Stats().dumps, 0u);
}

INSTANTIATE_TEST_SUITE_P(Generations, VerifyTest, ::testing::ValuesIn(kGenerations),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ChunkFlashOffsetTest, AddsTheSpansBeforeTheChunk) {
  ChunkList list;
  list.count = 3;
  list.chunks[0].next_offset = 0x10000;
  list.chunks[1].next_offset = 0x30000;
  list.chunks[2].length = 0x100;  // the last chunk: its span is its length and header
  EXPECT_EQ(chunk_flash_offset(list, 0), 0u);
  EXPECT_EQ(chunk_flash_offset(list, 1), 0x10000u);
  EXPECT_EQ(chunk_flash_offset(list, 2), 0x40000u);
  EXPECT_EQ(chunk_flash_offset(list, 3), 0x40110u);
}

}  // namespace
