// A firmware file that no box could accept is refused before any port is
// opened, with the reason; and a connect that fails says what to do: the
// checklist when no box answers names where the line settings came from.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/session_driver.h"
#include "emulator/virtual_box.h"
#include "link/clock.h"
#include "tests/cli/cli_fixture.h"

namespace cli_test {
namespace {

// ---- the file before the port ----

struct FileCase {
  const char* label;
  const char* file;  // "missing", "empty", "text", "crc"
  std::vector<const char*> parts;  // in standard error, "%s" standing for the path
};

[[maybe_unused]] void PrintTo(const FileCase& c, std::ostream* out) { *out << c.label; }

struct CommandCase {
  const char* label;
  std::vector<std::string> flags;  // before the file
  const char* refused_line;        // the command's last line, before the path
};

[[maybe_unused]] void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.label; }

const FileCase kFiles[] = {
    {"Missing", "missing", {"%s\nCannot open the file.", "The firmware file %s does not exist."}},
    {"Empty", "empty", {"The firmware file %s is empty."}},
    {"NotAChain", "text", {"Wrong firmware", "Not a firmware file: %s is not a sound chunk chain: chunk 0"}},
    {"BrokenCrc", "crc", {"Wrong firmware", "CRC: chunk 1 (id 0x01FE0100)"}},
};

const CommandCase kCommands[] = {
    {"Upgrade", {"upgrade", "--yes"}, "Upgrade Error: file refused: "},
    {"UpgradeJson", {"upgrade", "--yes", "--json"}, "Upgrade Error: file refused: "},
    {"Verify", {"verify"}, "Verify Error: file refused: "},
    {"Check", {"check"}, "File refused: "},
};

std::string with_path(std::string text, const std::string& path) {
  for (std::size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + path.size())) {
    text.replace(at, 2, path);
  }
  return text;
}

class FileBeforePortTest : public CliTest, public ::testing::WithParamInterface<std::tuple<FileCase, CommandCase>> {
 protected:
  std::string MakeFile(const std::string& kind) {
    if (kind == "missing") return Path("missing.bin");
    if (kind == "empty") return WriteFile("empty.bin", {});
    if (kind == "text") return WriteFile("notes.txt", Bytes(4096, 'x'));
    std::vector<emu::ChunkSpec> chunks = file_chunks();
    chunks[kMain].corrupt_crc = true;
    return WriteFile("firmware.bin", file_bytes(chunks));
  }
};

// The box never answers: a command that opened the port would wait in the
// handshake and send it bytes.
TEST_P(FileBeforePortTest, IsRefusedWithTheReasonAndThePortIsNeverOpened) {
  const auto& [file_case, command] = GetParam();
  emu::BoxOptions options = BoxOptions(0x31);
  options.faults.silent = true;
  StartBox(options);
  const std::string file = MakeFile(file_case.file);
  std::vector<std::string> rest(command.flags.begin() + 1, command.flags.end());
  rest.push_back(file);

  const ProgramResult result = run_program(Connecting(command.flags.front(), rest));

  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  for (const char* part : file_case.parts) EXPECT_TRUE(contains(result.err, with_path(part, file))) << result.err;
  EXPECT_TRUE(contains(result.err, command.refused_line + file)) << result.err;
  EXPECT_FALSE(contains(result.out + result.err, "Please power on your STB.")) << result.out;
  EXPECT_EQ(box().Stats().bytes_received, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cli, FileBeforePortTest, ::testing::Combine(::testing::ValuesIn(kFiles), ::testing::ValuesIn(kCommands)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) + std::get<1>(info.param).label;
                         });

// The typical refusal: a box's own flash, read back with dump, offered to
// check. Its last chunk ends the chain, so it has no length to send.
TEST_F(CliTest, ADumpOfTheBoxsFlashIsRefusedNamingTheChunkAndWhy) {
  StartBox(BoxOptions(0x31));
  const std::string dump = Path("flash.bin");
  ASSERT_EQ(run_program(Connecting("dump", {dump})).exit_code, 0);

  const ProgramResult result = run_program(Connecting("check", {dump}));

  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_TRUE(contains(result.err, "Wrong firmware\n")) << result.err;
  EXPECT_TRUE(contains(result.err, "Chunk without length: the box's chunk 4 (id 0x02FD0100, \"logo\") is the file's "
                                   "last chunk and ends the chain (next offset 0)"))
      << result.err;
  EXPECT_TRUE(contains(result.err, "File refused: " + dump)) << result.err;
}

// ---- no box answering: the checklist ----

struct SourceCase {
  const char* label;
  const char* settings;           // the settings file's text
  std::optional<int> baud;        // --baud
  std::optional<ParityCode> parity;  // --parity
  const char* line;               // "<baud> baud, parity <name>"
  const char* source;             // "%s" standing for the settings file
};

[[maybe_unused]] void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.label; }

const SourceCase kSources[] = {
    {"Defaults", "", std::nullopt, std::nullopt, "115200 baud, parity even", "defaults"},
    {"SettingsFile", "[Config]\nBaud=57600\nParity=1\n", std::nullopt, std::nullopt, "57600 baud, parity odd", "%s"},
    {"Flags", "[Config]\nBaud=57600\nParity=1\n", 9600, kParityNone, "9600 baud, parity none", "command-line flags"},
    {"FileAndFlag", "[Config]\nBaud=57600\n", std::nullopt, kParityMark, "57600 baud, parity mark",
     "baud rate: %s; parity: command-line flags"},
};

class NoBoxChecklistTest : public CliTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(NoBoxChecklistTest, NamesTheLineAndWhereItCameFrom) {
  const SourceCase& c = GetParam();
  std::ofstream(Settings()) << c.settings;
  emu::BoxOptions options = BoxOptions(0x31);
  options.faults.silent = true;
  emu::VirtualBox box(options);
  VirtualClock clock;
  emu::BoxStream box_stream(box, clock);

  LineOptions line;
  line.settings_file = Settings();
  line.port = Path("ttyBOX");
  line.baud = c.baud;
  line.parity = c.parity;
  Console console(nullptr, false);
  SessionDriver driver(console);
  ASSERT_TRUE(driver.Open(line));
  driver.session().link.SetClock(&clock);
  driver.session().link.Attach(&box_stream);

  const RunResult result = driver.Connect(kModeUpgrade);
  ASSERT_TRUE(driver.Close());

  EXPECT_EQ(result.code, std::optional<ErrorCode>(kErrNoTarget));
  EXPECT_EQ(result.result_text, "Target not connect or target is error status!");
  const std::string expected = std::string(c.line) + " (source: " + with_path(c.source, Settings()) + ")";
  EXPECT_TRUE(contains(result.hint, expected)) << expected << "\nin: " << result.hint;
  EXPECT_TRUE(contains(result.hint, "No box answered on " + Path("ttyBOX"))) << result.hint;
  EXPECT_TRUE(contains(result.hint, "powered on only after the command started")) << result.hint;
}

INSTANTIATE_TEST_SUITE_P(Cli, NoBoxChecklistTest, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace cli_test
