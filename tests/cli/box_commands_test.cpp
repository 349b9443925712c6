// info, check and dump against a virtual box on a pseudo-terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "image/chunk.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/json_value.h"

namespace cli_test {
namespace {

using Specs = std::vector<emu::ChunkSpec>;

// One row stands for one protocol generation. The protocol value is both what the emulated box is
// started with and what the JSON test expects back as a number, while version_text is the readable
// form the program must make of it.
struct GenerationCase {
  const char* label;
  std::uint32_t protocol;
  const char* version_text;
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const GenerationCase& table_case, std::ostream* out) { *out << table_case.label; }

// The digits of the code are the version: 0x21 must be shown as "2.1" and 0x31 as "3.1". Labels
// also end up in test names, so each must be unique within the table and hold only letters, digits
// and underscores.
const GenerationCase kGenerations[] = {{"Raw21", 0x21, "2.1"}, {"Packet31", 0x31, "3.1"}};

// Needed because TEST_P takes its row through WithParamInterface, which the plain CliTest used by
// the TEST_F cases does not have.
class InfoTest : public CliTest, public ::testing::WithParamInterface<GenerationCase> {};

// Runs info against a live box and looks for fragments of the text output, so the layout between
// the fragments may change freely. The order and the numbers of the chunk table are held by the
// JSON test below.
TEST_P(InfoTest, ShowsVersionFlashChunksAndFamily) {
  StartBox(BoxOptions(GetParam().protocol));
  const ProgramResult result = run_program(Connecting("info", {}));
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, std::string("Protocol version: ") + GetParam().version_text)) << result.out;
  // 0x00080000 is 524288 bytes; the size is expected as eight hexadecimal digits with leading
  // zeros.
  EXPECT_TRUE(contains(result.out, "Flash size: 0x00080000")) << result.out;
  EXPECT_TRUE(contains(result.out, "Chunks: 5")) << result.out;
  for (const char* name : {"bootloader", "maincodeE", "defaultdb", "userdb", "logo"}) {
    EXPECT_TRUE(contains(result.out, name)) << name;
  }
  EXPECT_TRUE(contains(result.out, "Firmware: ZOR PelkE firmware")) << result.out;
  EXPECT_TRUE(contains(result.out, "You are running PelkE series")) << result.out;
  // The connect's own log goes to standard error, the box's description to standard output.
  EXPECT_TRUE(contains(result.err, "Sync to serial port..")) << result.err;
  EXPECT_FALSE(contains(result.out, "Sync to serial port..")) << result.out;
  // A pseudo-terminal is no adapter and has no low-latency mode.
  EXPECT_TRUE(contains(result.out, "Port: pseudo-terminal or other device, low latency off")) << result.out;
}

// Walks the program's chunk table side by side with the specs the sample image is made of, so that
// a wrong name, offset or span shows up at the chunk where it starts.
TEST_P(InfoTest, JsonDocumentCarriesTheChunkTable) {
  StartBox(BoxOptions(GetParam().protocol));
  const ProgramResult result = run_program(Connecting("info", {"--json"}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto document = parse_json(result.out);
  // Must stop the test here: every line below dereferences the optional, which is undefined when
  // parsing failed.
  ASSERT_TRUE(document) << result.out;
  EXPECT_TRUE((*document)["connected"].boolean);
  EXPECT_EQ((*document)["protocol_version"].text, GetParam().version_text);
  EXPECT_EQ((*document)["protocol_version_code"].number, GetParam().protocol);
  EXPECT_EQ((*document)["flash_size"].number, kFlashSize);
  EXPECT_EQ((*document)["family"]["label"].text, "ZOR PelkE firmware");
  EXPECT_FALSE((*document)["port"]["usb"].boolean);
  EXPECT_FALSE((*document)["port"]["low_latency"].boolean);
  EXPECT_EQ((*document)["port"]["adapter"].text, "pseudo-terminal or other device");

  // The expected table is computed anew from box_image(), not taken from the program's own output.
  const Specs box_chunks = emu::sample_chunks(box_image());
  const JsonValue& chunks = (*document)["chunks"];
  // A size mismatch ends the test before the loop indexes the program's array by the positions of
  // the expected one.
  ASSERT_EQ(chunks.items.size(), box_chunks.size());
  // Chunks lie back to back from offset 0, so each expected offset is the sum of the spans before
  // it. One wrong span in the expectation would shift all later offsets.
  double offset = 0;
  for (std::size_t i = 0; i < box_chunks.size(); ++i) {
    SCOPED_TRACE(box_chunks[i].name);
    EXPECT_EQ(chunks[i]["name"].text, box_chunks[i].name);
    EXPECT_EQ(chunks[i]["offset"].number, offset);
    // A span of 0 in a spec means that none was set; the chunk then takes up its header plus its
    // data. With 0x100 bytes of data, the expected span is kChunkHeaderSize + 0x100.
    const std::uint32_t span = box_chunks[i].span != 0 ? box_chunks[i].span
                                                       : kChunkHeaderSize + static_cast<std::uint32_t>(box_chunks[i].data.size());
    EXPECT_EQ(chunks[i]["span"].number, span);
    offset += span;
  }
  EXPECT_EQ(chunks[kMain]["version"].text, kBoxMainVersion);
  // Ids are carried as hexadecimal text, unlike offsets and spans, which are JSON numbers.
  EXPECT_EQ(chunks[kBoot]["id"].text, "0xE3000010");
  // The log went to standard error, out of the document's way.
  EXPECT_TRUE(contains(result.err, "Get Client protocol version  & chunk")) << result.err;
}

// The lambda replaces gtest's running numbers by the row's label, giving names such as
// Cli/InfoTest.ShowsVersionFlashChunksAndFamily/Raw21.
INSTANTIATE_TEST_SUITE_P(Cli, InfoTest, ::testing::ValuesIn(kGenerations),
                         [](const auto& info) { return std::string(info.param.label); });

// No box is started, so the connect has to fail. The same failure is then asked for in both forms:
// as text it is a line on standard error, with --json it is a whole document on standard output.
TEST_F(CliTest, InfoWithoutAPortReportsTheResultTextAndJson) {
  const ProgramResult text = run_program(Connecting("info", {}));
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_TRUE(contains(text.err, "Connect Error: Can not connect serial port!")) << text.err;

  const ProgramResult json = run_program(Connecting("info", {"--json"}));
  EXPECT_EQ(json.exit_code, 1);
  const auto document = parse_json(json.out);
  ASSERT_TRUE(document) << json.out;
  EXPECT_FALSE((*document)["connected"].boolean);
  EXPECT_EQ((*document)["error"].text, "Can not connect serial port!");
  // The code inside the document tells which error it was and is independent of the process's exit
  // code, which is 1 here.
  EXPECT_EQ((*document)["code"].number, 2);
}

// Every form of --port is taken (no usage error); none of these ports exists here.
TEST_F(CliTest, PortNamesNumbersAndPathsAreAllAccepted) {
  // The forms are an upper-case name, a lower-case name, a bare number and a path. Getting as far
  // as the connect error proves that a form was understood, since a rejected argument would end
  // with another message.
  for (const char* port : {"COM200", "com201", "202", "/dev/no-such-serial-device"}) {
    const ProgramResult result = run_program({"info", "--port", port, "--settings", Settings()});
    EXPECT_EQ(result.exit_code, 1) << port << "\n" << result.err;
    EXPECT_TRUE(contains(result.err, "Can not connect serial port!")) << port << "\n" << result.err;
  }
}

// An adapter named by what it is but not present once ends the command
// before any port opens, saying why and what is present; with several
// boxes, before any of them starts.
TEST_F(CliTest, AdapterNamesNotPresentEndBeforeAnyPortOpens) {
  // The rows cover a serial number and a pair of ids that match nothing, and two texts that are
  // malformed. The ids are given as fffe:FFFD and must be reported in lower case. In the last row
  // the first port is well formed, so the second alone has to stop the whole command.
  const struct {
    std::vector<std::string> args;
    const char* problem;
  } cases[] = {
      {{"info", "--port", "usb:NO-SUCH-SERIAL-42"}, "No serial port has the USB serial number NO-SUCH-SERIAL-42."},
      {{"info", "--port", "fffe:FFFD"}, "No serial port has the USB ids fffe:fffd."},
      {{"info", "--port", "12:zz"}, "'12:zz' is not a port name"},
      {{"dump", "--port", "/dev/no-such-serial-device", "--port", "usb:"}, "'usb:' names no serial number"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // The settings option is added to every row, which keeps the runs on the test's own settings
    // file.
    args.insert(args.end(), {"--settings", Settings()});
    // Dump also needs a file to write to, and it goes last, after all the options.
    if (args.front() == "dump") args.push_back(Path("out.bin"));
    const ProgramResult result = run_program(args);
    EXPECT_EQ(result.exit_code, 1) << c.problem << "\n" << result.err;
    EXPECT_TRUE(contains(result.err, c.problem)) << result.err;
    // Which of the two texts appears depends on whether the machine running the test has serial
    // ports, so either one will do.
    EXPECT_TRUE(contains(result.err, "Ports present:") || contains(result.err, "No serial ports are present."))
        << result.err;
    // This text belongs to a connect that was tried and failed; its absence shows that the command
    // ended earlier.
    EXPECT_FALSE(contains(result.err, "Can not connect serial port!")) << result.err;
  }
}

// An unknown firmware is not a failure for info, which still describes the box and exits with 0.
// The check command refuses the same box, as the UnknownFamily row further down shows.
TEST_F(CliTest, InfoOnAnUnknownFirmwareSaysSo) {
  emu::SampleImage image = box_image();
  // The bootloader's version text is the only thing changed in the image, so it alone must decide
  // the family.
  image.boot_version = "XYZ99 v1.00 0001";
  StartBox(BoxOptions(0x31, box_flash(image)));
  const ProgramResult result = run_program(Connecting("info", {}));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The search runs across the line break, so it also holds that the advice follows directly on
  // the next line.
  EXPECT_TRUE(contains(result.out, "You are running incompatible firmware.\nYou can")) << result.out;
  EXPECT_FALSE(contains(result.out, "Firmware: ZOR"));
}

// ---- check ----

struct CheckCase {
  // Each row gives the starting protocol, one change to the file or the box, and the verdict that
  // change must lead to.
  const char* label;
  std::uint32_t protocol;
  // Changes the file's chunks (or the box's image) from the default pair.
  void (*change_file)(Specs&);
  // Both hooks are called without a null test, so a row that changes nothing on one side has to
  // name no_change or no_box_change.
  void (*change_box)(emu::SampleImage&);
  bool accepted;
  std::vector<int> sent;      // when accepted
  const char* refusal_part;   // in standard error when refused
  const char* reason_part = "";  // the reason beside it: which chunk, which rule
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const CheckCase& table_case, std::ostream* out) { *out << table_case.label; }

void no_change(Specs&) {}
void no_box_change(emu::SampleImage&) {}
// The box reports "SMT05 v1.00", so v1.01 is a later version of the same family and the bootloader
// joins the chunks to send.
void newer_bootloader(Specs& chunks) { chunks[kBoot].version = "SMT05 v1.01 0001"; }
// In character order '-' (0x2D) comes before '.' (0x2E), so "v1-99" sorts below "v1.00" although
// 99 is the larger number. The row expects the box's own bootloader to be kept.
void older_bootloader(Specs& chunks) { chunks[kBoot].version = "SMT05 v1-99 0001"; }
// Going from v1 to v2 counts as another family, not as a newer version, so the file is refused and
// no bootloader is sent.
void other_bootloader_family(Specs& chunks) { chunks[kBoot].version = "SMT05 v2.00 0001"; }
// Only the last letter changes and the id stays as it was, so the chunk is still found in the box
// and the name rule is what refuses it.
void other_main_name(Specs& chunks) { chunks[kMain].name = "maincodeF"; }
void bad_crc(Specs& chunks) { chunks[kMain].corrupt_crc = true; }
// Erasing moves the later chunks down by one, so kDefaultDb and the other positions no longer fit
// this vector afterwards.
void main_code_missing(Specs& chunks) { chunks.erase(chunks.begin() + kMain); }
// This relies on the chunk having an explicit span. With 0, which stands for header plus data, the
// sum would be a span of just 0x100 instead of a larger chunk.
void default_db_too_large(Specs& chunks) { chunks[kDefaultDb].span += 0x100; }
void unknown_family(emu::SampleImage& image) { image.boot_version = "XYZ99 v1.00 0001"; }

// In the accepted rows main code and default database are always sent, and the bootloader only
// when the file's is newer. User database and logo are never in the list, so they have to be kept.
// The version texts in the reason are cut to 15 characters: "SMT05 v2.00 0001" appears as "SMT05
// v2.00 000".
const CheckCase kCheckCases[] = {
    {"SameBootloader", 0x31, no_change, no_box_change, true, {kMain, kDefaultDb}, ""},
    {"NewerBootloader", 0x31, newer_bootloader, no_box_change, true, {kBoot, kMain, kDefaultDb}, ""},
    {"OlderBootloaderKept", 0x21, older_bootloader, no_box_change, true, {kMain, kDefaultDb}, ""},
    {"BootloaderFamilyDiffers", 0x31, other_bootloader_family, no_box_change, false, {}, "Bootloader version not compatible.",
     "Version: the bootloader chunk 0 (id 0xE3000010, \"bootloader\") is \"SMT05 v1.00 001\" in the box but \"SMT05 v2.00 000\" in the file"},
    {"MainNameDiffers", 0x31, other_main_name, no_box_change, false, {}, "Wrong firmware",
     "Name: the main code chunk 1 (id 0x01FE0100, \"maincodeE\") is named \"maincodeE\" in the box but \"maincodeF\" in the file."},
    {"CrcBroken", 0x21, bad_crc, no_box_change, false, {}, "Wrong firmware", "CRC: chunk 1 (id 0x01FE0100)"},
    {"MainCodeMissing", 0x31, main_code_missing, no_box_change, false, {}, "Wrong firmware",
     "Chunk missing: the box's chunk 1 (id 0x01FE0100, \"maincodeE\") is not in the file."},
    {"ChunkLargerThanTheBox", 0x31, default_db_too_large, no_box_change, false, {},
     "Select bin File chunk size large than Slave chunk size \n Chunk 0x03FC0100 \n Chunk size: 0x00010000",
     "Size: chunk 2 (id 0x03FC0100"},
    {"UnknownFamily", 0x31, no_change, unknown_family, false, {}, "You are running incompatible firmware."},
};

// The two tests below run over the same table, so the text and the JSON output are held to the
// same verdicts.
class CheckTest : public CliTest, public ::testing::WithParamInterface<CheckCase> {
 protected:
  // Starts the box and writes the firmware file, returning the file's path. The two are built
  // separately, the box from an image and the file from chunk specs, so a change to one side
  // cannot leak into the other. It has to run before the command, which needs both.
  std::string Prepare() {
    emu::SampleImage image = box_image();
    GetParam().change_box(image);
    StartBox(BoxOptions(GetParam().protocol, box_flash(image)));
    Specs chunks = file_chunks();
    GetParam().change_file(chunks);
    return WriteFile("firmware.bin", file_bytes(chunks));
  }
};

TEST_P(CheckTest, ListsTheActionsOrTheRefusal) {
  const std::string file = Prepare();
  const ProgramResult result = run_program(Connecting("check", {file}));
  EXPECT_EQ(result.exit_code, GetParam().accepted ? 0 : 1) << result.out << result.err;
  // A refused file has no list of actions to look at, so the test ends after the messages.
  if (!GetParam().accepted) {
    EXPECT_TRUE(contains(result.err, GetParam().refusal_part)) << result.err;
    EXPECT_TRUE(contains(result.err, GetParam().reason_part)) << result.err;
    EXPECT_TRUE(contains(result.err, "File refused")) << result.err;
    return;
  }
  EXPECT_TRUE(contains(result.out, "File accepted")) << result.out;
  // The unchanged image will do for the names, because the accepted rows alter neither the box nor
  // a chunk's name.
  const Specs box_chunks = emu::sample_chunks(box_image());
  for (int i = 0; i < kChunkCount; ++i) {
    const bool sent = std::find(GetParam().sent.begin(), GetParam().sent.end(), i) != GetParam().sent.end();
    const std::string line_end = box_chunks[static_cast<std::size_t>(i)].name;
    // The spaces on both sides make the name match as a column of its own and not as part of a
    // longer word.
    const auto at = result.out.find(" " + line_end + " ");
    ASSERT_NE(at, std::string::npos) << line_end;
    // Takes the rest of that one line, so another chunk's action cannot satisfy the check. Should
    // the last line have no line break, the count becomes very large and substr stops at the end
    // of the text.
    const std::string rest = result.out.substr(at, result.out.find('\n', at) - at);
    EXPECT_TRUE(contains(rest, sent ? "send" : "keep (move)")) << rest;
  }
}

// A refusal also has to arrive as a valid document with the same exit code as in text form, which
// is why the document is parsed before the verdict is looked at.
TEST_P(CheckTest, JsonNamesTheSameActions) {
  const std::string file = Prepare();
  const ProgramResult result = run_program(Connecting("check", {"--json", file}));
  EXPECT_EQ(result.exit_code, GetParam().accepted ? 0 : 1);
  const auto document = parse_json(result.out);
  ASSERT_TRUE(document) << result.out;
  EXPECT_EQ((*document)["accepted"].boolean, GetParam().accepted);
  if (!GetParam().accepted) {
    // Must hold before the first refusal is read. Just the refusal itself is compared here; the
    // reason beside it is left to the text test.
    ASSERT_FALSE((*document)["refusals"].items.empty());
    EXPECT_TRUE(contains((*document)["refusals"][0].text, GetParam().refusal_part)) << (*document)["refusals"][0].text;
    return;
  }
  const JsonValue& chunks = (*document)["chunks"];
  ASSERT_EQ(chunks.items.size(), static_cast<std::size_t>(kChunkCount));
  for (int i = 0; i < kChunkCount; ++i) {
    const bool sent = std::find(GetParam().sent.begin(), GetParam().sent.end(), i) != GetParam().sent.end();
    // The JSON action is the bare word "keep", where the text output says "keep (move)".
    EXPECT_EQ(chunks[static_cast<std::size_t>(i)]["action"].text, sent ? "send" : "keep") << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, CheckTest, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.label); });

struct UnreadableFileCase {
  const char* label;
  // When false, nothing is created and the path simply names a file that is not there.
  bool create_empty;
  const char* refusal_part;
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const UnreadableFileCase& table_case, std::ostream* out) { *out << table_case.label; }

class CheckUnreadableFileTest : public CliTest, public ::testing::WithParamInterface<UnreadableFileCase> {};

// A box runs although it must not be reached: its handshake counter is what proves that the file
// was examined before the port was opened.
TEST_P(CheckUnreadableFileTest, RefusesWithAReason) {
  StartBox(BoxOptions(0x31));
  const std::string file = GetParam().create_empty ? WriteFile("empty.bin", {}) : Path("missing.bin");
  const ProgramResult result = run_program(Connecting("check", {file}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, GetParam().refusal_part)) << result.err;
  EXPECT_EQ(box().Stats().handshakes, 0u) << "refused before the port was opened";
}

const UnreadableFileCase kUnreadableCases[] = {{"Missing", false, "Cannot open the file."}, {"Empty", true, "is empty"}};

INSTANTIATE_TEST_SUITE_P(Cli, CheckUnreadableFileTest, ::testing::ValuesIn(kUnreadableCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- dump ----

class DumpTest : public CliTest, public ::testing::WithParamInterface<GenerationCase> {};

// Reads the whole flash through the program and compares it with the emulator's own copy, for both
// protocol generations.
TEST_P(DumpTest, WritesTheWholeFlash) {
  StartBox(BoxOptions(GetParam().protocol));
  const std::string out = Path("flash.bin");
  const ProgramResult result = run_program(Connecting("dump", {out}));
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.err, "Dump All Chunk")) << result.err;
  EXPECT_TRUE(contains(result.out, "Dump Success!")) << result.out;
  const std::string written = read_file(out);
  const Bytes flash = box().Flash();
  // The string is built from iterators, so zero bytes inside the flash do not cut the comparison
  // short.
  EXPECT_EQ(written, std::string(flash.begin(), flash.end()));
}

INSTANTIATE_TEST_SUITE_P(Cli, DumpTest, ::testing::ValuesIn(kGenerations),
                         [](const auto& info) { return std::string(info.param.label); });

// A bad output path has to be noticed before the box is contacted, since otherwise the user would
// learn of it only after a complete read.
TEST_F(CliTest, DumpIntoAMissingFolderFailsWithoutAFile) {
  StartBox(BoxOptions(0x31));
  const std::string out = Path("no-such-folder/flash.bin");
  const ProgramResult result = run_program(Connecting("dump", {out}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, "Dump Error: The folder " + Path("no-such-folder") + " does not exist."))
      << result.err;
  // The command must not create the missing folder on its own either.
  EXPECT_FALSE(std::filesystem::exists(Path("no-such-folder")));
  EXPECT_EQ(box().Stats().handshakes, 0u) << "refused before the port was opened";
}

// The box goes quiet partway through the read. The command has to notice this, name the cause and
// leave the earlier dump in place.
TEST_F(CliTest, ABoxFrozenInTheDumpIsReportedAsSuch) {
  emu::BoxOptions options = BoxOptions(0x21);
  options.faults.fall_silent_in = emu::kFaultInDump;
  // 0x8000 bytes are far short of the 0x80000 bytes of flash, so data has already arrived when the
  // silence begins.
  options.faults.fall_silent_after_bytes = 0x8000;
  StartBox(options);
  // The output exists beforehand with known contents. If the program wrote into it while reading,
  // "old" would be gone after the failure.
  const std::string out = WriteFile("flash.bin", Bytes{'o', 'l', 'd'});
  const ProgramResult result = run_program(Connecting("dump", {"--force", out}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, "Dump Error: The box stopped answering!")) << result.err;
  EXPECT_EQ(read_file(out), "old");
}

// Here the box does answer the dump command, but with an error status. The result for the file
// must be the same as for a silent box.
TEST_F(CliTest, FailedDumpLeavesAnExistingFileUntouched) {
  emu::BoxOptions options = BoxOptions(0x31);
  options.faults.status1_command = "dump";
  options.faults.status1_code = 0x10006;
  StartBox(options);
  const std::string out = WriteFile("flash.bin", Bytes{'o', 'l', 'd'});
  const ProgramResult result = run_program(Connecting("dump", {"--force", out}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, "Dump Error: STB not dump all data!")) << result.err;
  EXPECT_EQ(read_file(out), "old");
  // No temporary file was left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(Path(""))) {
    const std::string name = entry.path().filename().string();
    // Upgrade.ini is the other file allowed in the test's folder; any further name would be a
    // leftover of the failed dump.
    EXPECT_TRUE(name == "flash.bin" || name == "Upgrade.ini") << name;
  }
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// ---- settings and flags ----

TEST_F(CliTest, TheSettingsFileChoosesTheDeviceWhenNoPortIsGiven) {
  StartBox(BoxOptions(0x31));
  {
    // The inner block closes the stream, and so flushes it, before the program reads the file.
    std::ofstream settings(Settings());
    settings << "[Config]\nDevice=" << box().device_path() << "\n";
  }
  // The arguments are spelled out so that no --port is among them; the device can then come from
  // the settings file alone.
  const ProgramResult result = run_program({"info", "--settings", Settings()});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "Protocol version: 3.1")) << result.out;
}

TEST_F(CliTest, FlagsHoldForTheRunAndAreNotWrittenBack) {
  StartBox(BoxOptions(0x31));
  // The file names a device that does not exist, so the run can succeed only if --port wins. Baud
  // rate and warning level differ from the flags as well, so writing the flags back would change
  // the text.
  const std::string original = "[Config]\nPort=3\nBaud=9600\nParity=1\nDevice=/dev/no-such-device\nWarningLevel=2\n";
  {
    std::ofstream settings(Settings());
    settings << original;
  }
  const ProgramResult result = run_program({"info", "--settings", Settings(), "--port", box().device_path(), "--baud",
                                            "115200", "--parity", "even", "--warning-level", "0"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  // Compared as a whole, so even a rewrite with the same values in another order or spacing would
  // fail.
  EXPECT_EQ(read_file(Settings()), original);
}

struct WarningLevelCase {
  const char* label;
  const char* level;
  bool retry_shown;
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const WarningLevelCase& table_case, std::ostream* out) { *out << table_case.label; }

class WarningLevelTest : public CliTest, public ::testing::WithParamInterface<WarningLevelCase> {};

// A command retry logs at level 0: shown at warning level 0, dropped at 1.
TEST_P(WarningLevelTest, DecidesWhetherRetriesAreShown) {
  // A rate of 1.0 with a limit of one fault spoils exactly one packet. The retry then gets
  // through, so every run has the same single error to log and still exits with 0.
  emu::BoxOptions options = BoxOptions(0x31);
  options.faults.corrupt_packet_rate = 1.0;
  options.faults.max_faults = 1;
  options.faults.scope = emu::kFaultInCommands;
  StartBox(options);
  const ProgramResult result = run_program(Connecting("info", {"--warning-level", GetParam().level}));
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  // Without this check the row at level 1 would also pass when no fault had happened and there was
  // nothing to hide.
  EXPECT_EQ(box().Stats().faults_injected, 1u);
  // A retry is an "->Error:" line; the warning that a pseudo-terminal has no
  // low-latency mode is logged at level 1 and may show at either level.
  EXPECT_EQ(contains(result.err, "->Error:"), GetParam().retry_shown) << result.err;
}

const WarningLevelCase kWarningLevels[] = {{"Zero", "0", true}, {"One", "1", false}};

INSTANTIATE_TEST_SUITE_P(Cli, WarningLevelTest, ::testing::ValuesIn(kWarningLevels),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// Box texts are raw bytes: the JSON document must stay valid whatever they hold.
TEST_F(CliTest, InfoJsonStaysValidForNamesThatAreNotUtf8) {
  std::vector<emu::ChunkSpec> chunks = emu::sample_chunks(box_image());
  // The length is given as 10: "user", the bytes B4 and 01, a quote, "db" and FF. That covers
  // bytes that are not valid UTF-8, a control character and a quote, the last two of which JSON
  // must escape.
  chunks[kUserDb].name = std::string("user\xB4\x01\"db\xFF", 10);
  Bytes flash = emu::build_chain(chunks);
  // The chain covers only the chunks, so the rest of the flash is filled with 0xFF, as erased
  // flash reads.
  flash.resize(kFlashSize, 0xFF);
  StartBox(BoxOptions(0x31, flash));

  const ProgramResult json = run_program(Connecting("info", {"--json"}));
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto document = parse_json(json.out);
  ASSERT_TRUE(document) << json.out;
  // Stray bytes read as Latin-1 characters.
  EXPECT_EQ((*document)["chunks"][kUserDb]["name"].text, "user\xC2\xB4\x01\"db\xC3\xBF");

  // The text output has its own rule: the same bytes appear as visible \x escapes and the quote
  // stays as it is.
  const ProgramResult text = run_program(Connecting("info", {}));
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_TRUE(contains(text.out, "user\\xB4\\x01\"db\\xFF")) << text.out;
}

}  // namespace
}  // namespace cli_test
