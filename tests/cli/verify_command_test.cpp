// verify and upgrade --verify against a virtual box: a flash that matches the
// file, a byte changed under a sent chunk and under a kept one, and the
// read-back after the burn that leaves a box that differs unrebooted.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/json_value.h"

namespace cli_test {
namespace {

// Checks the read-back that compares a box's flash with a firmware file, both as a command of its
// own and as a step between burn and reboot. WeakBox plants the fault: it picks one flash byte
// that the burn leaves inverted, so an upgrade can succeed and still leave a flash that differs.
// The tests then run the program, pull each chunk's verdict out of the printed report with
// verdict_of, and set it against the planted position. The box's counters for burns, dumps and
// reboots show what was really done to it.
constexpr char kMainName[] = "maincodeE";
constexpr char kDefaultDbName[] = "defaultdb";
// The order must follow the chunk indices, because the loops below use one index for this table,
// the expected verdicts and chunk_offset.
const char* const kChunkNames[kChunkCount] = {"bootloader", kMainName, kDefaultDbName, "userdb", "logo"};

// The verdict printed for chunk `name` in the "Read back:" report: the text
// after the name on its line, or "" when the report has no such line.
std::string verdict_of(const std::string& out, const std::string& name) {
  // Starting at the report's heading keeps a chunk name printed earlier on the same stream from
  // being taken for a verdict.
  const std::size_t report = out.find("Read back:\n");
  if (report == std::string::npos) return "";
  std::istringstream lines(out.substr(report));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string index, id, chunk;
    // A line counts only if its third word is exactly the name. The heading has just two words, so
    // it is skipped here as well.
    if (!(words >> index >> id >> chunk) || chunk != name) continue;
    std::string rest;
    // std::ws drops the column padding, and getline keeps the spaces inside the verdict. A line "1
    // 7 logo   kept, not compared" would give "kept, not compared".
    std::getline(words >> std::ws, rest);
    return rest;
  }
  return "";
}

// Pads to eight upper-case digits, as the program prints offsets: 0x321 becomes 0x00000321. That
// is ten characters and a terminator, so 16 bytes are enough.
std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Holds what the read-back tests share: a box with one bad byte, and the standard firmware file on
// disk.
class VerifyCommandTest : public CliTest {
 protected:
  // A box whose burns leave the byte `offset` into chunk `chunk` inverted.
  emu::BoxOptions WeakBox(std::uint32_t protocol, int chunk, std::uint32_t offset) const {
    emu::BoxOptions options = BoxOptions(protocol);
    // The fault is set as an absolute flash position: the chunk's start in the default flash plus
    // the offset. This relies on the box starting from that same flash, which is why BoxOptions
    // gets no other image here.
    options.faults.weak_flash_byte = chunk_offset(box_flash(), chunk) + offset;
    return options;
  }

  // Returns the path for the command line. Tests that run the program twice keep it, so both runs
  // read the same file.
  std::string Firmware() const { return WriteFile("firmware.bin", file_bytes(file_chunks())); }
};

// The unnamed namespace keeps this type apart from a type of the same name in another test source.
struct GenerationCase {
  const char* label;
  std::uint32_t protocol;
};
// GoogleTest finds this through the argument's namespace, so it must stay in the same namespace as
// the struct. Without it, a failing case would be shown as raw bytes.
[[maybe_unused]] void PrintTo(const GenerationCase& table_case, std::ostream* out) { *out << table_case.label; }

// Raw boxes of this generation read ranges in blocks, packet boxes in packets.
const GenerationCase kGenerations[] = {{"Raw21", 0x21}, {"Packet31", 0x31}};

class VerifyGenerationTest : public VerifyCommandTest, public ::testing::WithParamInterface<GenerationCase> {};

TEST_P(VerifyGenerationTest, AnUpgradedBoxMatchesInEverySentChunk) {
  StartBox(BoxOptions(GetParam().protocol));
  const std::string firmware = Firmware();
  // The upgrade is only the setup here. If it fails, the verdicts below mean nothing, so the test
  // stops.
  ASSERT_EQ(run_program(Connecting("upgrade", {"--yes", firmware})).exit_code, 0);

  const ProgramResult result = run_program(Connecting("verify", {firmware}));

  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  const char* const expected[kChunkCount] = {"kept, not compared", "match", "match", "kept, not compared",
                                             "kept, not compared"};
  for (int i = 0; i < kChunkCount; ++i) EXPECT_EQ(verdict_of(result.out, kChunkNames[i]), expected[i]) << result.out;
  EXPECT_TRUE(contains(result.out, "Verify Success: every sent chunk matches the file.")) << result.out;
  // The read-back writes nothing, and reads one range per sent chunk.
  EXPECT_EQ(box().Stats().burns, 1u);
  // One dump each for maincodeE and defaultdb. The upgrade before it ran without --verify and adds
  // none, and the single burn counted above is the upgrade's own.
  EXPECT_EQ(box().Stats().dumps, 2u);
}

// The box still holds its original flash, so both chunks the file would send must differ. Only the
// start of each verdict is checked, since the first differing offset depends on the test data.
TEST_P(VerifyGenerationTest, ABoxNotYetUpgradedDiffersInEverySentChunk) {
  StartBox(BoxOptions(GetParam().protocol));
  const ProgramResult result = run_program(Connecting("verify", {Firmware()}));
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_TRUE(contains(verdict_of(result.out, kMainName), "differs at ")) << result.out;
  EXPECT_TRUE(contains(verdict_of(result.out, kDefaultDbName), "differs at ")) << result.out;
  // All differing chunks are named in one message, in chunk order, so the comparison must not end
  // at the first one.
  EXPECT_TRUE(contains(result.err, "Verify Error: The flash differs from the file! Chunks that differ: maincodeE, "
                                   "defaultdb."))
      << result.err;
  // A failed comparison must leave the flash as it was: verify reports and does not repair.
  EXPECT_EQ(box().Flash(), box_flash());
}

INSTANTIATE_TEST_SUITE_P(Cli, VerifyGenerationTest, ::testing::ValuesIn(kGenerations),
                         [](const auto& info) { return std::string(info.param.label); });

// A weak flash cell under one chunk, an upgrade without --verify, then verify.
struct WeakByteCase {
  const char* label;
  int chunk;
  std::uint32_t offset;  // within the chunk
  // 1 when the bad byte lies in a sent chunk, 0 when it lies in a kept one.
  int exit_code;
  const char* differing;  // the chunk named on standard error; null when none
};
[[maybe_unused]] void PrintTo(const WeakByteCase& table_case, std::ostream* out) { *out << table_case.label; }

// The two sent rows must be found and the two kept rows must be passed over, although the burn
// damages a byte in all four.
const WeakByteCase kWeakBytes[] = {
    {"InTheMainCodesData", kMain, 0x321, 1, kMainName},
    // The last byte of the span: padding the file does not hold, 0xFF on the box.
    {"InTheDefaultDatabasesPadding", kDefaultDb, 0xFFFF, 1, kDefaultDbName},
    // A kept chunk is the box's own: the file says nothing about it.
    {"InTheKeptLogo", kLogo, 0x200, 0, nullptr},
    {"InTheKeptUserDatabase", kUserDb, 0x90, 0, nullptr},
};

class WeakByteTest : public VerifyCommandTest, public ::testing::WithParamInterface<WeakByteCase> {};

TEST_P(WeakByteTest, VerifyNamesOnlyASentChunkThatDiffersAndWhere) {
  const WeakByteCase& weak = GetParam();
  StartBox(WeakBox(0x31, weak.chunk, weak.offset));
  const std::string firmware = Firmware();
  // Without --verify the upgrade reads nothing back and cannot see the weak cell.
  const ProgramResult upgrade = run_program(Connecting("upgrade", {"--yes", firmware}));
  ASSERT_EQ(upgrade.exit_code, 0) << upgrade.out << upgrade.err;
  EXPECT_FALSE(contains(upgrade.out, "Read back:")) << upgrade.out;
  EXPECT_EQ(box().Stats().dumps, 0u);
  EXPECT_EQ(box().Stats().reboots, 1u);
  // Absolute position of the bad byte, used for the check below and for the expected messages. The
  // check flips the byte back with XOR 0xFF, so 0xA5 on the box would stand for an intended 0x5A.
  const std::uint32_t flash_offset = chunk_offset(box_flash(), weak.chunk) + weak.offset;
  // The burn did leave the byte changed, kept chunk or not.
  ASSERT_EQ(box().Flash()[flash_offset] ^ 0xFF,
            expected_flash(box_flash(), file_bytes(file_chunks()), {kMain, kDefaultDb})[flash_offset]);

  const ProgramResult result = run_program(Connecting("verify", {firmware}));

  EXPECT_EQ(result.exit_code, weak.exit_code) << result.out << result.err;
  for (int i = 0; i < kChunkCount; ++i) {
    // Only these two chunks are taken from the file; the other three are the box's own and are not
    // compared.
    const bool sent = i == kMain || i == kDefaultDb;
    std::string expected = sent ? "match" : "kept, not compared";
    // Both positions are expected. For offset 0x321 in maincodeE the text starts with "differs at
    // 0x00000321", and the flash position is the chunk's start plus 0x321. A bad byte in a kept
    // chunk leaves the expectation at "kept, not compared".
    if (i == weak.chunk && sent) expected = "differs at " + hex(weak.offset) + " (flash " + hex(flash_offset) + ")";
    EXPECT_EQ(verdict_of(result.out, kChunkNames[i]), expected) << result.out;
  }
  if (weak.differing != nullptr) {
    // The full stop and line end right after the name prove that it is the only one listed; a
    // second chunk would follow a comma.
    EXPECT_TRUE(contains(result.err, std::string("Chunks that differ: ") + weak.differing + ".\n")) << result.err;
    // The session's log, with the progress, is on standard error.
    EXPECT_TRUE(contains(result.err, std::string("Chunk ") + weak.differing + " differs from the file at " +
                                         hex(weak.offset) + " (flash " + hex(flash_offset) + ")"))
        << result.err;
  } else {
    EXPECT_FALSE(contains(result.err, "Error")) << result.err;
    // The short stem catches both "differ" and "differs", so a damaged kept chunk must not be
    // mentioned in either form.
    EXPECT_FALSE(contains(result.err, "differ")) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, WeakByteTest, ::testing::ValuesIn(kWeakBytes),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(VerifyCommandTest, JsonReportsEachChunksVerdict) {
  StartBox(WeakBox(0x31, kDefaultDb, 0x155));
  const std::string firmware = Firmware();
  ASSERT_EQ(run_program(Connecting("upgrade", {"--yes", firmware})).exit_code, 0);

  const ProgramResult result = run_program(Connecting("verify", {"--json", firmware}));

  EXPECT_EQ(result.exit_code, 1) << result.err;
  const auto document = parse_json(result.out);
  ASSERT_TRUE(document) << result.out;
  // Two separate answers: the file was accepted for this box, yet the flash does not match it. A
  // refused file would be a different outcome.
  EXPECT_TRUE((*document)["accepted"].boolean);
  EXPECT_FALSE((*document)["verified"].boolean);
  EXPECT_EQ((*document)["error"].text, "The flash differs from the file!");
  EXPECT_EQ((*document)["code"].number, 45);
  const JsonValue& chunks = (*document)["chunks"];
  // Stops the test on a wrong count, because the loop below indexes every chunk.
  ASSERT_EQ(chunks.items.size(), static_cast<std::size_t>(kChunkCount)) << result.out;
  const char* const verdicts[kChunkCount] = {"kept", "match", "differs", "kept", "kept"};
  for (int i = 0; i < kChunkCount; ++i) {
    EXPECT_EQ(chunks[i]["name"].text, kChunkNames[i]);
    EXPECT_EQ(chunks[i]["verdict"].text, verdicts[i]) << i;
    // JSON numbers are held as double here, which represents every 32-bit offset exactly, so
    // comparing for equality is sound.
    EXPECT_EQ(chunks[i]["flash_offset"].number, static_cast<double>(chunk_offset(box_flash(), i))) << i;
  }
  EXPECT_EQ(chunks[kDefaultDb]["first_difference"].number, 0x155);
  // The member must be absent, not zero: a value of 0 would read as a difference in the chunk's
  // first byte.
  EXPECT_FALSE(chunks[kMain].Has("first_difference"));
}

TEST_F(VerifyCommandTest, ARefusedFileIsNotReadBack) {
  StartBox(BoxOptions(0x31));
  std::vector<emu::ChunkSpec> chunks = file_chunks();
  chunks[kMain].name = "maincodeF";
  const ProgramResult result = run_program(Connecting("verify", {WriteFile("firmware.bin", file_bytes(chunks))}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, "Wrong firmware")) << result.err;
  EXPECT_TRUE(contains(result.err, "Verify Error: file refused: ")) << result.err;
  EXPECT_FALSE(contains(result.out, "Read back:")) << result.out;
  // The refusal comes before any range is read, so the box's flash is not dumped for a file that
  // does not fit it.
  EXPECT_EQ(box().Stats().dumps, 0u);
}

// ---- upgrade --verify ----

TEST_F(VerifyCommandTest, UpgradeWithVerifyReadsBackBeforeTheReboot) {
  const Bytes old_flash = box_flash();
  StartBox(BoxOptions(0x31, old_flash));
  const Bytes file = file_bytes(file_chunks());
  const ProgramResult result = run_program(Connecting("upgrade", {"--yes", "--verify", WriteFile("firmware.bin", file)}));
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  // The steps on standard error, the report on standard output, each in order.
  const char* const steps[] = {"Burn Flash, DO NOT power off!\n", "Verify Chunk:maincodeE", "Verify Chunk:defaultdb",
                               "Rebooting\n"};
  const char* const report[] = {"Read back:\n", "Verified: every sent chunk matches the file.\n", "Upgrade Success!\n"};
  // Pairs each list of texts with the stream to search. Order is checked within a stream only, as
  // two separately captured streams do not show which was written first. The arrays have four and
  // three entries, so they are copied into vectors to give both pairs one type.
  for (const auto& [texts, stream] : {std::pair{std::vector<std::string>(std::begin(steps), std::end(steps)), &result.err},
                                      std::pair{std::vector<std::string>(std::begin(report), std::end(report)), &result.out}}) {
    std::size_t at = 0;
    for (const std::string& text : texts) {
      const std::size_t found = stream->find(text, at);
      ASSERT_NE(found, std::string::npos) << "missing in order: " << text << "\n" << *stream;
      // Moves past the start of this match, so the next text must begin later in the same stream.
      at = found + 1;
    }
  }
  EXPECT_EQ(verdict_of(result.out, kMainName), "match");
  EXPECT_EQ(verdict_of(result.out, "logo"), "kept, not compared");
  EXPECT_EQ(box().Flash(), expected_flash(old_flash, file, {kMain, kDefaultDb}));
  EXPECT_EQ(box().Stats().reboots, 1u);
}

TEST_F(VerifyCommandTest, UpgradeWithVerifyLeavesABoxThatDiffersInItsBootloader) {
  const std::uint32_t weak_offset = 0x404;
  StartBox(WeakBox(0x31, kMain, weak_offset));
  const ProgramResult result = run_program(Connecting("upgrade", {"--yes", "--verify", Firmware()}));
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_FALSE(contains(result.out, "Upgrade Success!")) << result.out;
  EXPECT_FALSE(contains(result.out, "Verified:")) << result.out;
  // With a difference found, the reboot must not happen: the box stays in its bootloader, where it
  // can be flashed again.
  EXPECT_FALSE(contains(result.err, "Rebooting")) << result.err;
  EXPECT_TRUE(contains(result.err, "Verify failed, not rebooting: flash the box again.")) << result.err;
  const std::uint32_t flash_offset = chunk_offset(box_flash(), kMain) + weak_offset;
  EXPECT_EQ(verdict_of(result.out, kMainName),
            "differs at " + hex(weak_offset) + " (flash " + hex(flash_offset) + ")")
      << result.out;
  // The read-back goes on after the first chunk that differs, so the report still has a verdict
  // for the one behind it.
  EXPECT_EQ(verdict_of(result.out, kDefaultDbName), "match") << result.out;
  EXPECT_TRUE(contains(result.err, "Upgrade Error: The flash differs from the file!\n"
                                   "Chunks that differ: maincodeE.\n"
                                   "The box was left in its bootloader, not rebooted: flash it again.\n"))
      << result.err;
  // The program does not burn again by itself after a mismatch; it leaves that to the user.
  EXPECT_EQ(box().Stats().burns, 1u);
  EXPECT_EQ(box().Stats().reboots, 0u);
}

}  // namespace
}  // namespace cli_test
