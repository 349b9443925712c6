// Several boxes from one command, and the JSON Lines events of upgrade and dump.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/run_result.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/json_value.h"

namespace cli_test {
namespace {

using MultiBoxTest = SeveralBoxesTest;

// The summary table's row of a port: the line that starts with it.
std::string summary_row(const std::string& text, const std::string& port) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(port + " ", 0) == 0) return line;
  }
  return "";
}

// The row's columns after the port: time, sent, verified, result.
struct Row {
  std::string verified;
  std::string result;
};

Row columns_of(const std::string& row, const std::string& port) {
  std::istringstream in(row.substr(port.size()));
  std::string seconds, unit, sent_number, sent_unit;
  Row columns;
  in >> seconds >> unit >> sent_number >> sent_unit >> columns.verified;
  std::getline(in >> std::ws, columns.result);
  return columns;
}

void no_fault(emu::BoxOptions&) {}
void burn_fails(emu::BoxOptions& options) { options.faults.burn_fails = true; }
// Unplugged half-way: the box stops answering in the middle of the transfer.
void falls_silent_in_the_transfer(emu::BoxOptions& options) {
  options.faults.fall_silent_in = emu::kFaultInTransfer;
  options.faults.fall_silent_after_bytes = 0x100;
}

struct BoxCase {
  const char* label;
  std::uint32_t protocol;
  void (*fault)(emu::BoxOptions&);
  const char* summary_result;  // start of the summary's result column
  bool upgraded;               // whether the flash holds the file afterwards
  std::uint32_t burns;
};

// One command, four boxes: one failing its burn, one unplugged half-way, the rest succeeding.
const BoxCase kLine[] = {
    {"PacketBoxSucceeds", 0x31, no_fault, "ok", true, 1},
    {"BurnFails", 0x31, burn_fails, "failed: Burn error!", false, 1},
    {"Unplugged", 0x21, falls_silent_in_the_transfer, "failed: The box stopped answering!", false, 0},
    // Packet boxes retry what a loaded machine delays; a raw box's 200 ms echo wait may not
    // survive four unpaced boxes and the tool sharing two busy cores.
    {"OlderPacketBoxSucceeds", 0x30, no_fault, "ok", true, 1},
};

TEST_F(MultiBoxTest, OneFailingOrUnpluggedBoxLeavesTheOthersToSucceed) {
  const Bytes old_flash = box_flash();
  std::vector<std::string> ports;
  for (const BoxCase& box : kLine) {
    emu::BoxOptions options = BoxOptions(box.protocol, old_flash);
    box.fault(options);
    ports.push_back(Start(options));
  }
  const std::string firmware = Firmware();
  const Bytes file = file_bytes(file_chunks());
  const ProgramResult result = run_program(OnAllBoxes("upgrade", {"--yes", firmware}));
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  for (std::size_t i = 0; i < std::size(kLine); ++i) {
    SCOPED_TRACE(kLine[i].label);
    const std::string row = summary_row(result.out, ports[i]);
    ASSERT_FALSE(row.empty()) << result.out;
    const Row columns = columns_of(row, ports[i]);
    EXPECT_EQ(columns.result.rfind(kLine[i].summary_result, 0), 0u) << result.out;
    EXPECT_EQ(columns.verified, "-") << row;
    // Without a terminal every event of a box is a line with its prefix.
    const std::string prefix = "[" + std::filesystem::path(ports[i]).filename().string() + "] ";
    EXPECT_TRUE(contains(result.err, prefix + "open port")) << result.err;
    const Bytes expected = kLine[i].upgraded ? expected_flash(old_flash, file, {kMain, kDefaultDb}) : old_flash;
    // A failed burn leaves the flash as the box left it: only the others are known.
    if (kLine[i].burns == 0 || kLine[i].upgraded) {
      EXPECT_EQ(Box(i).Flash(), expected);
    }
    EXPECT_EQ(Box(i).Stats().burns, kLine[i].burns);
  }
}

TEST_F(MultiBoxTest, EveryBoxSucceedingExitsZero) {
  const Bytes old_flash = box_flash();
  const std::string first = Start(BoxOptions(0x31, old_flash));
  const std::string second = Start(BoxOptions(0x30, old_flash));
  const ProgramResult result = run_program(OnAllBoxes("upgrade", {"--yes", Firmware()}));
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  const Bytes expected = expected_flash(old_flash, file_bytes(file_chunks()), {kMain, kDefaultDb});
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Box(i).Flash(), expected);
    const std::string port = i == 0 ? first : second;
    EXPECT_EQ(columns_of(summary_row(result.out, port), port).result, "ok") << result.out;
  }
}

TEST_F(MultiBoxTest, ARefusedFileIsRefusedForEveryBoxBeforeAnyPortOpens) {
  Start(BoxOptions(0x31));
  Start(BoxOptions(0x31));
  Bytes broken = file_bytes(file_chunks());
  broken[0x40] ^= 0xFF;  // inside the first chunk: its CRC no longer matches
  const ProgramResult result = run_program(OnAllBoxes("upgrade", {"--yes", WriteFile("firmware.bin", broken)}));
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_TRUE(contains(result.err, "Upgrade Error: file refused: ")) << result.err;
  EXPECT_EQ(Box(0).Stats().handshakes, 0u);
  EXPECT_EQ(Box(1).Stats().handshakes, 0u);
}

TEST_F(MultiBoxTest, ALayoutRefusedOnOneBoxLeavesTheOtherToBeUpgraded) {
  const Bytes old_flash = box_flash();
  emu::SampleImage other_box = box_image();
  other_box.main_name = "maincodeF";  // another firmware family: the file does not fit it
  const std::string fitting = Start(BoxOptions(0x31, old_flash));
  const std::string other = Start(BoxOptions(0x31, box_flash(other_box)));
  const ProgramResult result = run_program(OnAllBoxes("upgrade", {"--yes", Firmware()}));
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_EQ(columns_of(summary_row(result.out, fitting), fitting).result, "ok") << result.out;
  EXPECT_EQ(columns_of(summary_row(result.out, other), other).result, "refused") << result.out;
  EXPECT_EQ(Box(0).Flash(), expected_flash(old_flash, file_bytes(file_chunks()), {kMain, kDefaultDb}));
  EXPECT_EQ(Box(1).Stats().transfers, 0u);
}

TEST_F(MultiBoxTest, DumpWritesOneFilePerPortNamedAfterIt) {
  emu::SampleImage second_image = box_image();
  second_image.main_version = "2.0.0";
  const Bytes first_flash = box_flash();
  const Bytes second_flash = box_flash(second_image);
  const std::string first = Start(BoxOptions(0x31, first_flash));
  const std::string second = Start(BoxOptions(0x21, second_flash));
  const ProgramResult result = run_program(OnAllBoxes("dump", {Path("flash.bin")}));
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  const std::string first_out = dump_output_for(Path("flash.bin"), first);
  const std::string second_out = dump_output_for(Path("flash.bin"), second);
  EXPECT_EQ(read_file(first_out), read_file(WriteFile("first-expected", Box(0).Flash())));
  EXPECT_EQ(read_file(second_out), read_file(WriteFile("second-expected", Box(1).Flash())));
  EXPECT_NE(read_file(first_out), read_file(second_out));
  EXPECT_FALSE(std::filesystem::exists(Path("flash.bin")));
}

TEST_F(MultiBoxTest, SeveralDumpsCannotShareStandardOutput) {
  Start(BoxOptions(0x31));
  Start(BoxOptions(0x31));
  const ProgramResult result = run_program(OnAllBoxes("dump", {"-"}));
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_TRUE(result.out.empty());
  EXPECT_EQ(Box(0).Stats().handshakes, 0u);
}

// Ctrl-C stops the box that is sending and leaves the burning one to finish.
TEST_F(MultiBoxTest, InterruptCancelsTheBoxesThatCanStopAndLetsTheBurnFinish) {
  const Bytes old_flash = box_flash();
  emu::BoxOptions sending = BoxOptions(0x21, old_flash);  // raw and paced: still sending when the other burns
  sending.line_baud = 115200;
  const std::string sending_port = Start(sending);
  emu::BoxOptions burning = BoxOptions(0x31, old_flash);
  burning.burn_report_interval_ms = 500;  // a burn of a few seconds
  const std::string burning_port = Start(burning);
  const std::string burning_prefix = "[" + std::filesystem::path(burning_port).filename().string() + "] ";
  RunningProgram program(OnAllBoxes("upgrade", {"--yes", Firmware()}));
  // The burn's first report comes after that worker has entered its burning state.
  ASSERT_TRUE(program.WaitForError(burning_prefix + "12% ")) << program.err();
  program.Signal(SIGINT);
  const ProgramResult result = program.Finish();
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_TRUE(contains(result.err, burning_prefix + "Burning flash: cannot cancel now, do not power off.")) << result.err;
  EXPECT_EQ(columns_of(summary_row(result.out, sending_port), sending_port).result, "cancelled") << result.out;
  EXPECT_EQ(columns_of(summary_row(result.out, burning_port), burning_port).result, "ok") << result.out;
  EXPECT_EQ(Box(0).Stats().burns, 0u);
  EXPECT_EQ(Box(0).Flash(), old_flash);
  EXPECT_EQ(Box(1).Flash(), expected_flash(old_flash, file_bytes(file_chunks()), {kMain, kDefaultDb}));
}

// The read-back after the burn fills the summary's verified column, box by box.
TEST_F(MultiBoxTest, VerifyAfterTheBurnIsReportedPerBox) {
  const Bytes old_flash = box_flash();
  const std::string matching = Start(BoxOptions(0x31, old_flash));
  emu::BoxOptions weak = BoxOptions(0x31, old_flash);
  weak.faults.weak_flash_byte = chunk_offset(old_flash, kMain) + 0x200;  // inside a sent chunk
  const std::string differing = Start(weak);
  const ProgramResult result = run_program(OnAllBoxes("upgrade", {"--yes", "--verify", Firmware()}));
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  const Row good = columns_of(summary_row(result.out, matching), matching);
  EXPECT_EQ(good.verified, "yes") << result.out;
  EXPECT_EQ(good.result, "ok") << result.out;
  const Row bad = columns_of(summary_row(result.out, differing), differing);
  EXPECT_EQ(bad.verified, "no") << result.out;
  EXPECT_EQ(bad.result, "failed: The flash differs from the file!") << result.out;
  EXPECT_EQ(Box(1).Stats().reboots, 0u) << "a box whose flash differs stays in its bootloader";
  EXPECT_EQ(Box(0).Stats().reboots, 1u);
}

struct NameCase {
  const char* out;
  const char* port;
  const char* expected;
};

TEST(DumpOutputName, InsertsThePortsBaseNameBeforeTheExtension) {
  const NameCase cases[] = {
      {"flash.bin", "/dev/ttyUSB0", "flash-ttyUSB0.bin"},
      {"out/flash", "/dev/pts/3", "out/flash-3"},
      {"v1.2/flash", "COM3", "v1.2/flash-COM3"},  // a dot in a folder is no extension
      {"out/.flash", "COM4", "out/.flash-COM4"},  // nor is a hidden name's leading dot
      {"a.tar.gz", "/dev/ttyS1", "a.tar-ttyS1.gz"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(dump_output_for(c.out, c.port), c.expected) << c.out << " " << c.port;
}

// ---- JSON Lines ----

struct BoxEvents {
  std::vector<JsonValue> all;
  std::vector<std::string> steps;  // names of the step events, repeats of a name dropped
};

// Parses every line of standard output; each must be one JSON object of this schema.
std::map<std::string, BoxEvents> parse_lines(const std::string& out) {
  static const std::set<std::string> kEvents = {"step", "progress", "log", "status", "verify", "result", "summary"};
  std::map<std::string, BoxEvents> boxes;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::optional<JsonValue> value = parse_json(line);
    EXPECT_TRUE(value.has_value()) << line;
    if (!value) continue;
    EXPECT_EQ(value->kind, JsonValue::Kind::Object) << line;
    EXPECT_EQ((*value)["version"].number, 1) << line;
    EXPECT_EQ((*value)["box"].kind, JsonValue::Kind::String) << line;
    const std::string event = (*value)["event"].text;
    EXPECT_EQ(kEvents.count(event), 1u) << line;
    if (event == "progress") {
      EXPECT_LE((*value)["done"].number, (*value)["total"].number) << line;
    }
    BoxEvents& box = boxes[(*value)["box"].text];
    if (event == "step" && (box.steps.empty() || box.steps.back() != (*value)["step"].text)) {
      box.steps.push_back((*value)["step"].text);
    }
    box.all.push_back(*value);
  }
  return boxes;
}

const JsonValue* last_result(const BoxEvents& box, const std::string& run) {
  const JsonValue* found = nullptr;
  for (const JsonValue& value : box.all) {
    if (value["event"].text == "result" && value["run"].text == run) found = &value;
  }
  return found;
}

TEST_F(MultiBoxTest, JsonLinesOfASucceedingAndAFailingUpgrade) {
  const std::string good = Start(BoxOptions(0x31));
  emu::BoxOptions failing = BoxOptions(0x31);
  failing.faults.burn_fails = true;
  const std::string bad = Start(failing);
  const ProgramResult result = run_program(OnAllBoxes("upgrade", {"--yes", "--json", Firmware()}));
  EXPECT_EQ(result.exit_code, 1) << result.err;
  const std::map<std::string, BoxEvents> boxes = parse_lines(result.out);
  ASSERT_EQ(boxes.size(), 2u) << result.out;
  // The command's own texts, the summary among them, stay off standard output.
  EXPECT_TRUE(contains(result.err, good + " ")) << result.err;

  // The connect, then the work: boot loader and the last two chunks kept, main code and database sent.
  const std::vector<std::string> whole = {"open port", "handshake",  "read layout", "open port",
                                          "handshake", "send address", "move chunk", "send chunk",
                                          "move chunk", "burn",         "reboot"};
  const BoxEvents& ok = boxes.at(good);
  EXPECT_EQ(ok.steps, whole) << result.out;
  ASSERT_NE(last_result(ok, "work"), nullptr);
  EXPECT_TRUE((*last_result(ok, "work"))["ok"].boolean);
  EXPECT_EQ(ok.all.back()["event"].text, "summary");
  EXPECT_EQ(ok.all.back()["outcome"].text, "succeeded");
  EXPECT_GT(ok.all.back()["bytes_sent"].number, 0);
  EXPECT_EQ(ok.all.back()["verified"].kind, JsonValue::Kind::Null);

  const BoxEvents& failed = boxes.at(bad);
  EXPECT_EQ(failed.steps, whole) << "a failed burn still reboots the box";
  const JsonValue* work = last_result(failed, "work");
  ASSERT_NE(work, nullptr);
  EXPECT_FALSE((*work)["ok"].boolean);
  EXPECT_NE((*work)["code"].number, 0);
  EXPECT_EQ((*work)["step"].text, "burn");
  EXPECT_EQ((*work)["text"].text, "Burn error!");
  EXPECT_FALSE((*work)["cancelled"].boolean);
  EXPECT_TRUE((*work)["burn_started"].boolean);
  EXPECT_EQ(failed.all.back()["outcome"].text, "failed");
}

TEST_F(MultiBoxTest, JsonOnOneBoxKeepsTheSingleBoxExitCodes) {
  const std::string port = Path("no-such-port");
  const ProgramResult result =
      run_program({"upgrade", "--yes", "--json", Firmware(), "--port", port, "--settings", Settings()});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  const std::map<std::string, BoxEvents> boxes = parse_lines(result.out);
  ASSERT_EQ(boxes.count(port), 1u) << result.out;
  const JsonValue* connect = last_result(boxes.at(port), "connect");
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ((*connect)["step"].text, "open port");
  EXPECT_FALSE((*connect)["ok"].boolean);
  EXPECT_EQ(last_result(boxes.at(port), "work"), nullptr);
  EXPECT_EQ(boxes.at(port).all.back()["outcome"].text, "failed");
}

TEST_F(MultiBoxTest, JsonDumpEndsWithTheSummary) {
  Start(BoxOptions(0x31));
  const ProgramResult result = run_program(OnAllBoxes("dump", {"--json", Path("flash.bin")}));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::map<std::string, BoxEvents> boxes = parse_lines(result.out);
  ASSERT_EQ(boxes.size(), 1u);
  const BoxEvents& box = boxes.begin()->second;
  EXPECT_EQ(box.steps.back(), "dump");
  EXPECT_EQ(box.all.back()["outcome"].text, "succeeded");
  EXPECT_EQ(read_file(Path("flash.bin")), read_file(WriteFile("expected", Box(0).Flash())));
}

}  // namespace
}  // namespace cli_test
