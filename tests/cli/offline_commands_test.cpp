// Commands that need no box: usage errors, the port list, inspect.
#include <gtest/gtest.h>

#include "image/chunk.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/json_value.h"

namespace cli_test {
namespace {

struct UsageCase {
  const char* label;
  std::vector<std::string> arguments;
  const char* error_part;  // in standard error
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const UsageCase& table_case, std::ostream* out) { *out << table_case.label; }

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrorTest, ExitsTwoWithAMessage) {
  const ProgramResult result = run_program(GetParam().arguments);
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_TRUE(contains(result.err, GetParam().error_part)) << result.err;
  EXPECT_EQ(result.out, "");
}

const UsageCase kUsageCases[] = {
    {"NoCommand", {}, "subcommand"},
    {"UnknownCommand", {"flash-it"}, "subcommand"},
    {"UpgradeWithoutFile", {"upgrade", "--yes", "--port", "/dev/null"}, "FILE"},
    {"UnknownParity", {"info", "--parity", "sometimes"}, "--parity"},
    {"PortZero", {"info", "--port", "COM0"}, "--port"},
    {"BaudZero", {"info", "--baud", "0"}, "--baud"},
    {"UnknownFlag", {"inspect", "x.bin", "--colour"}, "--colour"},
    {"DemoProtocolUnknown", {"demo", "--protocol", "0x40"}, "--protocol"},
    {"EmulateRateAboveOne", {"emulate", "--corrupt-rate", "1.5"}, "--corrupt-rate"},
};

INSTANTIATE_TEST_SUITE_P(Cli, UsageErrorTest, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(CliHelp, HelpExitsZeroAndNamesEveryCommand) {
  const ProgramResult result = run_program({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  for (const char* command : {"ports", "info", "inspect", "check", "upgrade", "dump", "emulate", "demo"}) {
    EXPECT_TRUE(contains(result.out, command)) << command;
  }
}

TEST(CliPorts, ListsPortsOrSaysThereAreNone) {
  const ProgramResult result = run_program({"ports"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(result.out.empty());
}

// ---- inspect ----

using Specs = std::vector<emu::ChunkSpec>;

struct InspectCase {
  const char* label;
  Bytes (*make)();
  bool valid;
  const char* problem_part;  // in standard error when invalid
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const InspectCase& table_case, std::ostream* out) { *out << table_case.label; }

Bytes sound_file() { return file_bytes(file_chunks()); }

Bytes file_with_bad_crc() {
  Specs chunks = file_chunks();
  chunks[kDefaultDb].corrupt_crc = true;
  return file_bytes(chunks);
}

Bytes file_cut_short() {
  const Specs chunks = file_chunks();
  Bytes bytes = file_bytes(chunks);
  // Keep the last header and the first 100 bytes of its data: its CRC range runs past the end.
  const std::size_t last_span = chunks.back().span;
  bytes.resize(bytes.size() - last_span + kChunkHeaderSize + 100);
  return bytes;
}

Bytes file_with_bad_id() {
  Specs chunks = file_chunks();
  chunks[kMain].id = 0x12340100;  // 0x12 + 0x34 is not 0xFF
  return file_bytes(chunks);
}

Bytes file_without_end() {
  Specs chunks = file_chunks();
  chunks.back().next_offset = chunks.back().span;  // the next header would lie behind the end of the file
  return file_bytes(chunks);
}

Bytes file_too_short() { return Bytes(100, 0xFF); }

Bytes file_with_uncovered_chunk() {
  Specs chunks = file_chunks();
  chunks[kDefaultDb].no_crc = true;
  return file_bytes(chunks);
}

Bytes file_length_past_span() {
  Specs chunks = file_chunks();
  chunks[kMain].length = chunks[kMain].span;  // length + 16 exceeds next_offset
  return file_bytes(chunks);
}

const InspectCase kInspectCases[] = {
    {"Sound", sound_file, true, ""},
    {"NoCrcChunk", file_with_uncovered_chunk, true, ""},
    {"BadCrc", file_with_bad_crc, false, "CRC mismatch"},
    {"CutShort", file_cut_short, false, "past the end"},
    {"BrokenIdRule", file_with_bad_id, false, "id rule"},
    {"ChainWithoutEnd", file_without_end, false, "runs past the end of the file"},
    {"ShorterThanAHeader", file_too_short, false, "shorter than 128 bytes"},
    {"LengthPastNextOffset", file_length_past_span, false, "runs past next_offset"},
};

class InspectTest : public CliTest, public ::testing::WithParamInterface<InspectCase> {};

TEST_P(InspectTest, TextVerdictAndExitCode) {
  const std::string path = WriteFile("firmware.bin", GetParam().make());
  const ProgramResult result = run_program({"inspect", path});
  EXPECT_EQ(result.exit_code, GetParam().valid ? 0 : 1) << result.out << result.err;
  if (GetParam().valid) {
    EXPECT_TRUE(contains(result.out, "Valid: 5 chunks")) << result.out;
    for (const char* name : {"bootloader", "maincodeE", "defaultdb", "userdb", "logo"}) {
      EXPECT_TRUE(contains(result.out, name)) << name;
    }
  } else {
    EXPECT_TRUE(contains(result.err, "Invalid firmware file")) << result.err;
    EXPECT_TRUE(contains(result.err, GetParam().problem_part)) << result.err;
  }
}

TEST_P(InspectTest, JsonDocumentAgreesWithTheExitCode) {
  const std::string path = WriteFile("firmware.bin", GetParam().make());
  const ProgramResult result = run_program({"inspect", "--json", path});
  EXPECT_EQ(result.exit_code, GetParam().valid ? 0 : 1);
  const auto document = parse_json(result.out);
  ASSERT_TRUE(document) << result.out;
  EXPECT_EQ((*document)["valid"].boolean, GetParam().valid);
  EXPECT_EQ((*document)["file"].text, path);
  if (!GetParam().valid) {
    EXPECT_TRUE(contains((*document)["problem"].text, GetParam().problem_part));
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, InspectTest, ::testing::ValuesIn(kInspectCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CliTest, InspectJsonListsEveryChunkWithItsCrcState) {
  Specs chunks = file_chunks();
  chunks[kDefaultDb].no_crc = true;
  const std::string path = WriteFile("firmware.bin", file_bytes(chunks));
  const auto document = parse_json(run_program({"inspect", "--json", path}).out);
  ASSERT_TRUE(document);
  const JsonValue& listed = (*document)["chunks"];
  ASSERT_EQ(listed.items.size(), chunks.size());
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(chunks[i].name);
    EXPECT_EQ(listed[i]["name"].text, chunks[i].name);
    EXPECT_EQ(static_cast<std::uint64_t>(listed[i]["offset"].number), offset);
    EXPECT_EQ(listed[i]["crc_state"].text, chunks[i].no_crc ? "none (NCRC)" : "ok");
    offset += static_cast<std::uint64_t>(listed[i]["next_offset"].number);
  }
  // The user database is sent with its own length, every other chunk with its span.
  const JsonValue& user_db = listed[chunks.size() - 1];
  EXPECT_EQ(user_db["send_length"].number, user_db["length"].number + 16);
  EXPECT_EQ(listed[kMain]["send_length"].number, listed[kMain]["next_offset"].number);
}

TEST(CliInspect, MissingFileExitsOne) {
  const ProgramResult result = run_program({"inspect", "/nonexistent/firmware.bin"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, "cannot open the file")) << result.err;
}

}  // namespace
}  // namespace cli_test
