// A dump onto an existing file (the box's original firmware kept from
// before) never replaces it unasked: asked on a terminal, refused without one
// unless --force, and in both refusals nothing connects.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/confirm.h"
#include "cli/commands.h"
#include "emulator/virtual_box.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/terminal_runner.h"

namespace cli_test {
namespace {

// Differs from the box's flash in length and content, so comparing the file afterwards shows
// whether it was kept or replaced.
const Bytes kKeptBackup = {'o', 'r', 'i', 'g', 'i', 'n', 'a', 'l'};
constexpr char kQuestion[] = "exists already. Replace it? [y/N] ";

// ---- the decision ----

struct ChoiceCase {
  DumpTargetKind kind;
  bool force;
  bool can_ask;
  ReplaceChoice expected;
};

// Force wins over asking, with or without a terminal. The other three kinds are written even where
// nobody can be asked and no force is given.
TEST(DumpReplaceChoice, OnlyAnExistingFileIsAskedForOrRefused) {
  const ChoiceCase cases[] = {
      {DumpTargetKind::kReplaceFile, false, true, ReplaceChoice::kAsk},
      {DumpTargetKind::kReplaceFile, false, false, ReplaceChoice::kRefuse},
      {DumpTargetKind::kReplaceFile, true, true, ReplaceChoice::kWrite},
      {DumpTargetKind::kReplaceFile, true, false, ReplaceChoice::kWrite},
      {DumpTargetKind::kNewFile, false, false, ReplaceChoice::kWrite},
      {DumpTargetKind::kDevice, false, false, ReplaceChoice::kWrite},
      {DumpTargetKind::kStandardOutput, false, false, ReplaceChoice::kWrite},
  };
  for (const ChoiceCase& c : cases) {
    // The streamed values name the failing row, since one loop checks them all.
    EXPECT_EQ(replace_choice(c.kind, c.force, c.can_ask), c.expected)
        << static_cast<int>(c.kind) << " force " << c.force << " can ask " << c.can_ask;
  }
}

// ---- the program, against real files ----

class DumpOverwriteTest : public CliTest {
 protected:
  // Puts the old file in place before the program runs and returns its full path, to be passed as
  // the dump's target.
  std::string Backup() { return WriteFile("flash.bin", kKeptBackup); }
  std::string Contents(const std::string& path) const { return read_file(path); }
  std::string Kept() const { return std::string(kKeptBackup.begin(), kKeptBackup.end()); }
  // What a complete dump must contain: the same default flash that BoxOptions gives a box, padding
  // included.
  std::string Flash() const {
    const Bytes flash = box_flash();
    return std::string(flash.begin(), flash.end());
  }
};

TEST_F(DumpOverwriteTest, WithoutATerminalAnExistingFileIsRefusedBeforeConnecting) {
  StartBox(BoxOptions(0x31));
  const std::string out = Backup();
  const ProgramResult result = run_program(Connecting("dump", {out}));
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_TRUE(contains(result.err, out + " exists already; it is left as it is. Give --force to replace it."))
      << result.err;
  EXPECT_EQ(Contents(out), Kept());
  // The box counts handshakes itself, so 0 shows that the refusal came before any exchange, not
  // merely before writing.
  EXPECT_EQ(box().Stats().handshakes, 0u);
}

// Compares the whole file, so remains of the old content would fail the test as well as a dump cut
// short.
TEST_F(DumpOverwriteTest, ForceReplacesAnExistingFileWithoutATerminal) {
  StartBox(BoxOptions(0x31));
  const std::string out = Backup();
  const ProgramResult result = run_program(Connecting("dump", {"--force", out}));
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(Contents(out), Flash());
}

// /dev/null exists, but it is a device and holds nothing to lose, so the dump has to succeed
// without --force and without a question.
TEST_F(DumpOverwriteTest, ADeviceIsWrittenAsBefore) {
  StartBox(BoxOptions(0x31));
  const ProgramResult result = run_program(Connecting("dump", {"/dev/null"}));
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_FALSE(contains(result.err, "exists already")) << result.err;
}

// What is typed at the question, and how the program must then end: exit code 0 with the file
// replaced, or 1 with it kept.
struct AnswerCase {
  const char* label;
  const char* typed;
  int exit_code;
  bool replaced;
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.label; }

// Just pressing Enter counts as no, in line with the capital N in the question.
const AnswerCase kAnswers[] = {
    {"Yes", "y\n", 0, true},
    {"No", "n\n", 1, false},
    {"JustEnter", "\n", 1, false},
};

class DumpAnswerTest : public DumpOverwriteTest, public ::testing::WithParamInterface<AnswerCase> {};

// Runs once per answer. After a refusal the handshake count is checked again, because the check
// before typing cannot show what the answer set off.
TEST_P(DumpAnswerTest, OnATerminalTheAnswerDecides) {
  StartBox(BoxOptions(0x31));
  const std::string out = Backup();
  TerminalProgram program(Connecting("dump", {out}), {80, Stream::kPipe, Stream::kTerminal});
  // The answer may only be typed once the question stands on the terminal; if it never comes, the
  // test stops here with both outputs shown.
  ASSERT_TRUE(program.WaitFor(Stream::kTerminal, kQuestion)) << program.terminal() << program.pipe();
  // Asked before anything connects.
  EXPECT_EQ(box().Stats().handshakes, 0u);
  program.Type(GetParam().typed);
  EXPECT_EQ(program.Finish(), GetParam().exit_code) << program.terminal() << program.pipe();
  // Finish comes first, so the file is read only after the program has ended.
  EXPECT_EQ(Contents(out), GetParam().replaced ? Flash() : Kept());
  if (!GetParam().replaced) {
    EXPECT_TRUE(contains(program.terminal(), "Dump not started: it is left as it is.")) << program.terminal();
    EXPECT_EQ(box().Stats().handshakes, 0u);
  }
}

// The labels become part of the test names, where GoogleTest allows no spaces or punctuation,
// hence "JustEnter".
INSTANTIATE_TEST_SUITE_P(Cli, DumpAnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.label); });

// The terminal is there to ask on, so this shows that --force alone suppresses the question;
// nothing is typed.
TEST_F(DumpOverwriteTest, OnATerminalForceAsksNothing) {
  StartBox(BoxOptions(0x31));
  const std::string out = Backup();
  TerminalProgram program(Connecting("dump", {"--force", out}), {80, Stream::kPipe, Stream::kTerminal});
  EXPECT_EQ(program.Finish(), 0) << program.terminal() << program.pipe();
  EXPECT_FALSE(contains(program.terminal(), "Replace")) << program.terminal();
  EXPECT_EQ(Contents(out), Flash());
}

// Only the second box's target exists beforehand. The first box could be dumped without a
// conflict, yet it must not be contacted either.
TEST_F(DumpOverwriteTest, WithSeveralPortsOneExistingFileStopsAllBoxesBeforeConnecting) {
  StartBox(BoxOptions(0x31));
  emu::PtyBox second(BoxOptions(0x21));
  ASSERT_TRUE(second.Start());
  const std::string out = Path("flash.bin");
  // With several ports each box gets a file of its own, named from the given path and the device;
  // the program's own function supplies the name, so the test does not repeat the rule.
  const std::string second_out = dump_output_for(out, second.device_path());
  // WriteFile puts the folder in front itself, so only the part after the last slash is passed.
  WriteFile(second_out.substr(second_out.find_last_of('/') + 1), kKeptBackup);

  // Connecting adds the first box's --port at the end, so the command names two ports.
  const ProgramResult refused = run_program(Connecting("dump", {"--port", second.device_path(), out}));
  EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  EXPECT_TRUE(contains(refused.err, second_out + " exists already")) << refused.err;
  EXPECT_EQ(Contents(second_out), Kept());
  EXPECT_EQ(box().Stats().handshakes, 0u);
  EXPECT_EQ(second.Stats().handshakes, 0u);

  const ProgramResult forced = run_program(Connecting("dump", {"--force", "--port", second.device_path(), out}));
  EXPECT_EQ(forced.exit_code, 0) << forced.out << forced.err;
  // Both boxes were given the same default flash, so the expected content is the same although
  // their protocol versions differ.
  EXPECT_EQ(Contents(second_out), Flash());
}

}  // namespace
}  // namespace cli_test
