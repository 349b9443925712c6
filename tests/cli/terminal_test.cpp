// What someone at a terminal sees: the confirmation after the plan it asks
// about, whichever streams go through pipes; a progress bar that fits the
// terminal's width; the burn's bar counting the bytes the box burns.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/session_driver.h"
#include "cli/text_format.h"
#include "emulator/virtual_box.h"
#include "link/clock.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/terminal_runner.h"

namespace cli_test {
namespace {

constexpr char kPrompt[] = "Proceed? [y/N] ";

// ---- the confirmation ----

struct PromptCase {
  const char* label;
  Stream out;
  Stream err;
  std::vector<std::string> flags;
  Stream plan_on;          // where the plan is written
  const char* plan_end;    // the plan's last line, or its end
  Stream prompt_on;        // where the question is asked
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const PromptCase& c, std::ostream* out) { *out << c.label; }

constexpr char kPlanEnd[] = "logo             keep (move)";

const PromptCase kPromptCases[] = {
    {"AllOnTheTerminal", Stream::kTerminal, Stream::kTerminal, {}, Stream::kTerminal, kPlanEnd, Stream::kTerminal},
    {"OutputThroughAPipe", Stream::kPipe, Stream::kTerminal, {}, Stream::kPipe, kPlanEnd, Stream::kTerminal},
    // Errors logged elsewhere: the question must still reach the terminal.
    {"ErrorsThroughAPipe", Stream::kTerminal, Stream::kPipe, {}, Stream::kTerminal, kPlanEnd, Stream::kTerminal},
    {"BothThroughOnePipe", Stream::kPipe, Stream::kPipe, {}, Stream::kPipe, kPlanEnd, Stream::kPipe},
    // With JSON Lines on standard output the command's own texts, the plan
    // among them, go to standard error.
    {"JsonLinesThroughAPipe", Stream::kPipe, Stream::kPipe, {"--json"}, Stream::kPipe, kPlanEnd,
     Stream::kPipe},
    {"JsonLinesErrorsOnTheTerminal", Stream::kPipe, Stream::kTerminal, {"--json"}, Stream::kTerminal,
     kPlanEnd, Stream::kTerminal},
};

class PromptTest : public CliTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptTest, ComesAfterThePlanItAsksAbout) {
  const PromptCase& c = GetParam();
  StartBox(BoxOptions(0x31));
  std::vector<std::string> rest = c.flags;
  rest.push_back(WriteFile("firmware.bin", file_bytes(file_chunks())));
  TerminalProgram program(Connecting("upgrade", rest), {80, c.out, c.err});
  ASSERT_TRUE(program.started());

  ASSERT_TRUE(program.WaitFor(c.prompt_on, kPrompt)) << program.terminal() << program.pipe();
  const std::string& plan_text = program.text_of(c.plan_on);
  const std::size_t plan_end = plan_text.find(c.plan_end);
  ASSERT_NE(plan_end, std::string::npos) << "the prompt came before the plan:\n" << plan_text;
  if (c.plan_on == c.prompt_on) {
    EXPECT_LT(plan_end, plan_text.find(kPrompt)) << plan_text;
  }

  program.Type("n\n");
  EXPECT_EQ(program.Finish(), 1);
  EXPECT_TRUE(contains(program.text_of(c.err), "Upgrade not started.")) << program.text_of(c.err);
  EXPECT_EQ(box().Stats().burns, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cli, PromptTest, ::testing::ValuesIn(kPromptCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CliTest, AYesAtThePromptRunsTheUpgrade) {
  StartBox(BoxOptions(0x31));
  TerminalProgram program(Connecting("upgrade", {WriteFile("firmware.bin", file_bytes(file_chunks()))}),
                          {80, Stream::kPipe, Stream::kTerminal});
  ASSERT_TRUE(program.WaitFor(Stream::kTerminal, kPrompt)) << program.terminal() << program.pipe();
  program.Type("y\n");
  EXPECT_EQ(program.Finish(), 0) << program.terminal() << program.pipe();
  EXPECT_TRUE(contains(program.pipe(), "Upgrade Success!")) << program.pipe();
  EXPECT_EQ(box().Stats().burns, 1u);
}

// ---- the bar's width ----

// Escape sequences take no room on the screen.
std::string visible(const std::string& text) {
  static const std::regex kEscape("\x1b\\[[0-9;]*[A-Za-z]");
  return std::regex_replace(text, kEscape, "");
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size()) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The texts drawn over each other in place: the parts of a terminal row
// between carriage returns, in rows that hold more than one.
std::vector<std::string> redrawn_texts(const std::string& terminal) {
  std::vector<std::string> texts;
  for (const std::string& row : split(terminal, "\r\n")) {
    if (row.find('\r') == std::string::npos) continue;
    for (const std::string& part : split(row, "\r")) {
      if (!visible(part).empty()) texts.push_back(visible(part));
    }
  }
  return texts;
}

struct FittedBarCase {
  const char* label;
  std::size_t room;
  const char* expected;
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const FittedBarCase& c, std::ostream* out) { *out << c.label; }

// The percentage takes 4 characters, the bytes 22, the rate 13, a bar's brackets 3.
const FittedBarCase kFittedBars[] = {
    {"EverythingWithAFullBar", 79, "[#############-----------------]  45%  900.0 KiB / 1.95 MiB  300.0 KiB/s"},
    {"RateLeftOutFirst", 39, "[####------]  45%  900.0 KiB / 1.95 MiB"},
    {"BytesLeftOutRatherThanABarBelowTen", 38, "[#############-----------------]  45%"},
    {"ShortBar", 19, "[#####-------]  45%"},
    {"BarOfOne", 8, "[-]  45%"},
    {"PercentageAlone", 7, " 45%"},
    {"PercentageCut", 2, " 4"},
    {"NoRoom", 0, ""},
};

class FittedBarTest : public ::testing::TestWithParam<FittedBarCase> {};

TEST_P(FittedBarTest, KeepsWhatFitsAndNothingLonger) {
  const std::string line = fitted_bar_line(45, "  900.0 KiB / 1.95 MiB", "  300.0 KiB/s", GetParam().room);
  EXPECT_EQ(line, GetParam().expected);
  EXPECT_LE(line.size(), GetParam().room);
}

INSTANTIATE_TEST_SUITE_P(Cli, FittedBarTest, ::testing::ValuesIn(kFittedBars),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(CliConsole, TheLastColumnStaysFreeSoTheCursorNeverWraps) {
  EXPECT_EQ(redraw_room(40), 39u);
  EXPECT_EQ(redraw_room(1), 0u);
  EXPECT_EQ(redraw_room(0), 79u);  // a terminal that does not tell: the usual 80
}

struct WidthCase {
  const char* label;
  int columns;
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const WidthCase& c, std::ostream* out) { *out << c.label; }

const WidthCase kNarrowTerminals[] = {{"FortyColumns", 40}, {"TwentyColumns", 20}};

class NarrowTerminalTest : public CliTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(NarrowTerminalTest, TheBarNeverWraps) {
  StartBox(BoxOptions(0x31));
  TerminalProgram program(Connecting("upgrade", {"--yes", WriteFile("firmware.bin", file_bytes(file_chunks()))}),
                          {GetParam().columns, Stream::kTerminal, Stream::kTerminal});
  ASSERT_EQ(program.Finish(), 0) << program.terminal();
  const std::vector<std::string> bars = redrawn_texts(program.terminal());
  ASSERT_FALSE(bars.empty()) << "no bar was drawn:\n" << program.terminal();
  for (const std::string& bar : bars) {
    EXPECT_LT(bar.size(), static_cast<std::size_t>(GetParam().columns)) << bar;
    EXPECT_EQ(bar.front(), '[') << bar;
  }
  EXPECT_TRUE(contains(bars.back(), "100%")) << bars.back();
}

TEST_P(NarrowTerminalTest, TheLinesOfSeveralBoxesNeverWrap) {
  StartBox(BoxOptions(0x31));
  emu::PtyBox second(BoxOptions(0x21));
  ASSERT_TRUE(second.Start());
  TerminalProgram program(Connecting("upgrade", {"--yes", "--port", second.device_path(),
                                                 WriteFile("firmware.bin", file_bytes(file_chunks()))}),
                          {GetParam().columns, Stream::kTerminal, Stream::kTerminal});
  ASSERT_EQ(program.Finish(), 0) << program.terminal();
  // The block of one line per box is redrawn from its first line: each line begins with an erase.
  std::size_t block_lines = 0;
  for (const std::string& row : split(program.terminal(), "\r\n")) {
    const std::size_t line_start = row.find("\x1b[2K");
    if (line_start == std::string::npos) continue;
    ++block_lines;
    const std::string line = visible(row.substr(line_start));
    EXPECT_LT(line.size(), static_cast<std::size_t>(GetParam().columns)) << line;
  }
  EXPECT_GT(block_lines, 0u) << program.terminal();
}

INSTANTIATE_TEST_SUITE_P(Cli, NarrowTerminalTest, ::testing::ValuesIn(kNarrowTerminals),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- the burn's bytes ----

// "1.95 MiB", "900.0 KiB", "512 B" back to bytes.
double bytes_of(const std::string& text) {
  const double number = std::stod(text);
  if (contains(text, "MiB")) return number * 1024 * 1024;
  if (contains(text, "KiB")) return number * 1024;
  return number;
}

struct BurnBar {
  int percent = 0;
  std::string done;
  std::string total;
};

// The bars drawn after the burn's status line.
std::vector<BurnBar> burn_bars(const std::string& shown) {
  static const std::regex kBar(R"(\] +(\d+)%  ([0-9.]+ (?:B|KiB|MiB)) / ([0-9.]+ (?:B|KiB|MiB)))");
  std::vector<BurnBar> bars;
  const std::size_t burn = shown.find("Burn Flash, DO NOT power off!");
  if (burn == std::string::npos) return bars;
  const std::string after = shown.substr(burn, shown.find("Rebooting", burn) - burn);
  for (auto match = std::sregex_iterator(after.begin(), after.end(), kBar); match != std::sregex_iterator(); ++match) {
    bars.push_back({std::stoi((*match)[1]), (*match)[2], (*match)[3]});
  }
  return bars;
}

struct BurnCase {
  const char* label;
  std::uint32_t protocol;
  std::uint32_t report_kib;  // the box reports every this many KiB
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const BurnCase& c, std::ostream* out) { *out << c.label; }

const BurnCase kBurnCases[] = {{"Raw", 0x21, 64}, {"Packet", 0x31, 64}, {"PacketFineReports", 0x31, 7}};

class BurnBarTest : public CliTest, public ::testing::WithParamInterface<BurnCase> {};

// In-process and in virtual time; the bar as a terminal would get it.
TEST_P(BurnBarTest, CountsTheBytesTheBoxBurns) {
  emu::BoxOptions options = BoxOptions(GetParam().protocol);
  options.burn_report_kib = GetParam().report_kib;
  emu::VirtualBox box(options);
  VirtualClock clock;
  emu::BoxStream box_stream(box, clock);

  UpgradeOptions upgrade;
  upgrade.file = WriteFile("firmware.bin", file_bytes(file_chunks()));
  upgrade.yes = true;
  upgrade.line.settings_file = Settings();
  upgrade.line.port = Path("in-process");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> screen(std::tmpfile(), &std::fclose);
  ASSERT_TRUE(screen);
  Console console(screen.get(), true);
  console.SetColumns(200);
  SessionDriver driver(console);
  ASSERT_TRUE(driver.Open(upgrade.line));
  driver.session().link.SetClock(&clock);
  driver.session().link.Attach(&box_stream);
  testing::internal::CaptureStdout();
  const int exit_code = run_upgrade_with(driver, upgrade);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(driver.Close());
  ASSERT_EQ(exit_code, 0);

  std::rewind(screen.get());
  std::string shown;
  for (int c; (c = std::fgetc(screen.get())) != EOF;) shown.push_back(static_cast<char>(c));
  const std::vector<BurnBar> bars = burn_bars(shown);
  ASSERT_FALSE(bars.empty()) << shown;
  const std::uint64_t burnt = box.stats().last_burn_bytes;
  ASSERT_GT(burnt, 0u);
  EXPECT_LE(burnt, kFlashSize);
  int last_percent = -1;
  for (const BurnBar& bar : bars) {
    SCOPED_TRACE(bar.done + " / " + bar.total);
    EXPECT_EQ(bar.total, format_bytes(burnt));
    EXPECT_LE(bytes_of(bar.done), bytes_of(bar.total));
    EXPECT_GE(bar.percent, last_percent);
    last_percent = bar.percent;
  }
  EXPECT_EQ(bars.back().percent, 100);
  EXPECT_EQ(bars.back().done, bars.back().total);
}

INSTANTIATE_TEST_SUITE_P(Cli, BurnBarTest, ::testing::ValuesIn(kBurnCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace cli_test
