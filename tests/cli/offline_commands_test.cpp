// Commands that need no box: usage errors, the port list, inspect.
#include <gtest/gtest.h>

#include "image/chunk.h"
#include "link/big_endian.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/json_value.h"

namespace cli_test {
namespace {

// One command line that must be refused. The message is matched as a part, so a row can pin just
// the text that matters: a leading or trailing \n in it ties the match to a line's start or end.
struct UsageCase {
  const char* label;
  std::vector<std::string> arguments;
  const char* error_part;  // in standard error
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const UsageCase& table_case, std::ostream* out) { *out << table_case.label; }

// Needs no files: the rows are refused for their arguments, so names like x.bin are never created
// here.
class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

// A refused command line must leave standard output empty, so that a script reading it never takes
// an error text for a result. The message is printed with a failed check because the exit code
// alone does not tell which rule refused the arguments.
TEST_P(UsageErrorTest, ExitsTwoWithAMessage) {
  const ProgramResult result = run_program(GetParam().arguments);
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_TRUE(contains(result.err, GetParam().error_part)) << result.err;
  EXPECT_EQ(result.out, "");
}

// Rows ending in \n also prove that nothing follows on that line. "unknown flag '--colour' for
// 'inspect'\n" would fail if a suggestion were added, while '--verfy' must get one. Range rows sit
// right at the limit where they can: 4294967296 is one more than the highest 32-bit value, 0xFFFF
// one less than 0x10000, and 49 one less than 50. The messages for demo and emulate allow a baud
// of 0, which info refuses.
const UsageCase kUsageCases[] = {
    {"NoCommand", {}, "a command is required: ports, info, inspect, check, upgrade, verify, dump, emulate, demo\n"},
    {"UnknownCommand", {"flash-it"}, "unknown command 'flash-it'\ncommands: ports, info, inspect,"},
    {"UnknownCommandPointsToHelp", {"xyz"}, "\nRun 'stbupgrade --help' for more information.\n"},
    // Near misses: a swap, a letter too few, a letter too many, another case, a beginning.
    {"SwappedLetters", {"upgrdae", "--yes", "x.bin"}, "unknown command 'upgrdae'; did you mean 'upgrade'?\n"},
    {"LetterMissing", {"dum", "out.bin"}, "unknown command 'dum'; did you mean 'dump'?\n"},
    {"LetterTooMany", {"infoo"}, "unknown command 'infoo'; did you mean 'info'?\n"},
    {"OtherCase", {"Verify", "x.bin"}, "unknown command 'Verify'; did you mean 'verify'?\n"},
    {"Beginning", {"insp", "x.bin"}, "unknown command 'insp'; did you mean 'inspect'?\n"},
    {"FlagBeforeTheCommand", {"--verbose", "info"}, "unknown flag '--verbose'\n"},
    {"NoGuessForASingleLetter", {"-y", "upgrade", "x.bin"}, "unknown flag '-y'\n"},
    {"SingleLetterInTheOtherCase", {"upgrade", "-Y", "x.bin"}, "unknown flag '-Y' for 'upgrade'; did you mean '-y'?\n"},
    {"UpgradeWithoutFile", {"upgrade", "--yes", "--port", "/dev/null"}, "FILE"},
    {"FlagWithoutValue", {"upgrade", "x.bin", "--port"}, "--port needs a value\nRun 'stbupgrade upgrade --help'"},
    {"UnknownParity", {"info", "--parity", "sometimes"}, "--parity must be one of none, odd, even, mark or space\n"},
    {"PortZero", {"info", "--port", "COM0"}, "--port"},
    {"UnknownFlag", {"inspect", "x.bin", "--colour"}, "unknown flag '--colour' for 'inspect'\n"},
    {"NearMissFlag", {"upgrade", "--verfy", "x.bin"}, "unknown flag '--verfy' for 'upgrade'; did you mean '--verify'?\n"},
    {"NearMissFlagWithValue", {"dump", "--baud=9600", "--prity=odd", "out.bin"},
     "unknown flag '--prity' for 'dump'; did you mean '--parity'?\n"},
    {"ArgumentTooMany", {"inspect", "a.bin", "b.bin"}, "unexpected argument 'b.bin' for 'inspect'\n"},
    // Every numeric flag, past either end of its range and not a number at all.
    {"BaudZero", {"info", "--baud", "0"}, "--baud must be a whole number from 50 to 4000000\n"},
    {"BaudTooHigh", {"check", "--baud", "4000001", "x.bin"}, "--baud must be a whole number from 50 to 4000000\n"},
    {"BaudNegative", {"dump", "--baud", "-9600", "out.bin"}, "--baud must be a whole number from 50 to 4000000\n"},
    {"BaudNotANumber", {"verify", "--baud", "fast", "x.bin"}, "--baud must be a whole number from 50 to 4000000\n"},
    {"BaudWithAFraction", {"upgrade", "--baud", "9600.5", "x.bin"}, "--baud must be a whole number from 50 to 4000000\n"},
    {"WarningLevelTooHigh", {"info", "--warning-level", "4294967296"},
     "--warning-level must be a whole number from 0 to 4294967295\n"},
    {"DemoProtocolUnknown", {"demo", "--protocol", "0x40"}, "--protocol must be one of 0, 0x10, 0x20, 0x21, 0x30 or 0x31\n"},
    {"DemoFlashSizeUnknown", {"demo", "--flash-size", "0x300000"},
     "--flash-size must be one of 0x80000, 0x100000 or 0x200000\n"},
    {"DemoBaudTooLow", {"demo", "--baud", "49"}, "--baud must be 0 or a whole number from 50 to 4000000\n"},
    {"DemoSeedTooLarge", {"demo", "--seed", "0x100000000"}, "--seed must be a whole number from 0 to 4294967295\n"},
    {"EmulateProtocolUnknown", {"emulate", "--protocol", "0x22"},
     "--protocol must be one of 0, 0x10, 0x20, 0x21, 0x30 or 0x31\n"},
    {"EmulateRateAboveOne", {"emulate", "--corrupt-rate", "1.5"}, "--corrupt-rate must be a number from 0 to 1\n"},
    {"EmulateRateNegative", {"emulate", "--drop-rate", "-0.1"}, "--drop-rate must be a number from 0 to 1\n"},
    {"EmulateRateNotANumber", {"emulate", "--byte-corrupt-rate", "often"},
     "--byte-corrupt-rate must be a number from 0 to 1\n"},
    {"EmulateByteDropRate", {"emulate", "--byte-drop-rate", "2"}, "--byte-drop-rate must be a number from 0 to 1\n"},
    {"EmulateRawBlockErrorRate", {"emulate", "--raw-block-error-rate", "1.01"},
     "--raw-block-error-rate must be a number from 0 to 1\n"},
    {"EmulateRawDumpCorruptRate", {"emulate", "--raw-dump-corrupt-rate", "nan"},
     "--raw-dump-corrupt-rate must be a number from 0 to 1\n"},
    {"EmulateFlashSizeTooSmall", {"emulate", "--flash-size", "0xFFFF"},
     "--flash-size must be a whole number from 0x10000 to 0x1000000\n"},
    {"EmulateFlashSizeTooLarge", {"emulate", "--flash-size", "0xFFFFFFFF"},
     "--flash-size must be a whole number from 0x10000 to 0x1000000\n"},
    {"EmulateFlashCodeTooLarge", {"emulate", "--flash-code", "256"},
     "--flash-code must be a whole number from 0 to 0xFF\n"},
    {"EmulateBaudTooHigh", {"emulate", "--baud", "5000000"}, "--baud must be 0 or a whole number from 50 to 4000000\n"},
    {"EmulateUsbPacketTooLarge", {"emulate", "--usb-packet", "513"},
     "--usb-packet must be 0 or a whole number from 1 to 512\n"},
    {"EmulateUsbLatencyZero", {"emulate", "--usb-latency", "0"}, "--usb-latency must be a whole number from 1 to 255\n"},
    {"EmulateSeedNegative", {"emulate", "--seed", "-1"}, "--seed must be a whole number from 0 to 4294967295\n"},
    {"EmulateStatusCodeTooLarge", {"emulate", "--status1-code", "0x100000000"},
     "--status1-code must be a whole number from 0 to 0xFFFFFFFF\n"},
    {"EmulateReplyDelayTooLong", {"emulate", "--reply-delay", "60001"},
     "--reply-delay must be a whole number from 0 to 60000\n"},
    // Empty paths are slips, never "the default".
    {"DumpToAnEmptyPath", {"dump", ""}, "OUT must not be empty: name a file, or - for standard output\n"},
    {"InspectAnEmptyPath", {"inspect", ""}, "FILE must not be empty: name a file\n"},
    {"UpgradeWithAnEmptyPath", {"upgrade", "--yes", ""}, "FILE must not be empty: name a file\n"},
    {"EmptySettingsFile", {"info", "--settings", ""}, "--settings must not be empty: name a file\n"},
    {"EmptyFlashFile", {"emulate", "--flash", ""}, "--flash must not be empty: name a file\n"},
};

// The label becomes the last part of the test's name, as in
// Cli/UsageErrorTest.ExitsTwoWithAMessage/BaudZero. GoogleTest demands that such names are unique,
// not empty and made of letters, digits and underscores, so a new label must keep to that.
INSTANTIATE_TEST_SUITE_P(Cli, UsageErrorTest, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Help that was asked for is a result and not an error: it exits with 0 and goes to standard
// output, whereas a missing command exits with 2 and writes to standard error.
TEST(CliHelp, HelpExitsZeroAndNamesEveryCommand) {
  const ProgramResult result = run_program({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  for (const char* command : {"ports", "info", "inspect", "check", "upgrade", "dump", "emulate", "demo"}) {
    EXPECT_TRUE(contains(result.out, command)) << command;
  }
}

// Each command's help ends with its own notes, and none about other commands.
struct HelpNotesCase {
  // Used both as the first argument and as the trace that tells which row failed.
  const char* command;
  const char* own;                   // a note only this command's help carries
  std::vector<const char*> foreign;  // notes of other commands
};

// A foreign text is listed just where its absence is checked. "130", the exit code for a cancelled
// run, must be missing for ports, inspect and emulate; the other rows make no statement about it.
// When a note is reworded, change it here in its own row and in the foreign lists that quote it,
// or their absence checks go on passing without testing anything.
const HelpNotesCase kHelpNotes[] = {
    {"ports", "0 listed, also when no port is found", {"--yes", "several --port", "130"}},
    {"info", "0 the box answered", {"--yes", "several --port", "read-back"}},
    {"inspect", "0 valid file; 1 invalid or unreadable file", {"--yes", "several --port", "130", "Ctrl-C"}},
    {"check", "0 the box would take the file", {"--yes", "several --port"}},
    {"upgrade", "also without --yes when standard input is not a terminal", {"no file is left behind"}},
    {"verify", "0 every sent chunk matches", {"--yes", "several --port"}},
    {"dump", "no file is left behind", {"--yes", "every sent chunk"}},
    {"emulate", "not a regular file or does not fit", {"--yes", "several --port", "130"}},
    {"demo", "0 the read-back matches the expected flash", {"--yes", "several --port"}},
};

// One test walks through the whole table, so the trace is needed to name the command. The ASSERT
// on the exit code ends the test at once and leaves later rows unchecked, while a failed EXPECT
// lets the loop go on.
TEST(CliHelp, EachCommandCarriesOnlyItsOwnNotes) {
  for (const HelpNotesCase& c : kHelpNotes) {
    SCOPED_TRACE(c.command);
    const ProgramResult result = run_program({c.command, "--help"});
    ASSERT_EQ(result.exit_code, 0);
    // Keeps the text from "Exit codes: " to the end, so that a flag described further up does not
    // count as a note. The search includes the newline to find the heading only at a line's start,
    // and + 1 then skips it. If the heading is absent, find returns npos, npos + 1 wraps to 0 and
    // the whole help text is searched.
    const std::string notes = result.out.substr(result.out.find("\nExit codes: ") + 1);
    EXPECT_TRUE(contains(notes, c.own)) << notes;
    for (const char* foreign : c.foreign) EXPECT_FALSE(contains(notes, foreign)) << foreign << " in: " << notes;
  }
}

TEST(CliHelp, TheProgramsHelpNamesEveryExitCode) {
  const ProgramResult result = run_program({"--help"});
  // The two literals join into one string, so the whole sentence must stand on a single line of
  // the output. 130 follows the shell's convention of 128 plus the signal number, here 2 for
  // SIGINT.
  EXPECT_TRUE(contains(result.out, "Exit codes: 0 success; 1 failure or refusal (the result text on standard error); "
                                   "2 usage error; 130 cancelled with Ctrl-C."))
      << result.out;
}

// What is plugged in differs between machines, so the test cannot expect a certain port. It holds
// in both cases: exit code 0 and some text, be it a list or a remark that there is none.
TEST(CliPorts, ListsPortsOrSaysThereAreNone) {
  const ProgramResult result = run_program({"ports"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(result.out.empty());
}

// ---- inspect ----

using Specs = std::vector<emu::ChunkSpec>;

// The verdict decides where the tests look: a valid file is judged by its listing on standard
// output, an invalid one by the problem on standard error.
struct InspectCase {
  const char* label;
  // A function and not the bytes themselves, so that a file is built when its test runs and not
  // while the program's static tables are set up.
  Bytes (*make)();
  bool valid;
  const char* problem_part;  // in standard error when invalid
};
// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const InspectCase& table_case, std::ostream* out) { *out << table_case.label; }

// The unchanged chain. It shows that the damage made by the other functions, and not the common
// base, causes their refusals.
Bytes sound_file() { return file_bytes(file_chunks()); }

// The flag is set in the description before the bytes are built, so the chain itself stays intact
// and the check gets as far as the CRC.
Bytes file_with_bad_crc() {
  Specs chunks = file_chunks();
  chunks[kDefaultDb].corrupt_crc = true;
  return file_bytes(chunks);
}

// Cuts inside the last chunk so that the chunks before it stay whole and cannot be the cause of
// the refusal.
Bytes file_cut_short() {
  const Specs chunks = file_chunks();
  Bytes bytes = file_bytes(chunks);
  // Keep the last header and the first 100 bytes of its data: its CRC range runs past the end.
  const std::size_t last_span = chunks.back().span;
  // Takes the last chunk off and adds its header and 100 bytes back. With a span of 0x1000, for
  // example, the file loses 0x1000 bytes less the header size and 100. This relies on the last
  // chunk filling exactly its span at the end of the file, and on the span being larger than what
  // is kept.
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

// Too little for even one header of 128 bytes, so the size is reported before any field is looked
// at. The same 0xFF filling at 4096 bytes is refused for its next_offset instead, see ErasedFlash.
Bytes file_too_short() { return Bytes(100, 0xFF); }

// A chunk without a CRC is no error: the file counts as valid, although nothing vouches for that
// chunk's data. The JSON listing marks it as "none (NCRC)".
Bytes file_with_uncovered_chunk() {
  Specs chunks = file_chunks();
  chunks[kDefaultDb].no_crc = true;
  return file_bytes(chunks);
}

// Equal values are already too much because 16 bytes come on top of the length: a length of 0x1000
// in a span of 0x1000 would need 0x1010 bytes.
Bytes file_length_past_span() {
  Specs chunks = file_chunks();
  chunks[kMain].length = chunks[kMain].span;  // length + 16 exceeds next_offset
  return file_bytes(chunks);
}

// Each invalid row breaks one rule and expects that rule's own wording, so a file refused for some
// other reason fails the test. The empty problem of the valid rows is not looked at.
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

// CliTest is already a GoogleTest fixture and supplies WriteFile. WithParamInterface adds just the
// parameter; TestWithParam would bring in a second ::testing::Test base and make the class
// ambiguous.
class InspectTest : public CliTest, public ::testing::WithParamInterface<InspectCase> {};

// For an invalid file the test says nothing about standard output, since a listing may still be
// printed there up to the problem.
TEST_P(InspectTest, TextVerdictAndExitCode) {
  const std::string path = WriteFile("firmware.bin", GetParam().make());
  const ProgramResult result = run_program({"inspect", path});
  EXPECT_EQ(result.exit_code, GetParam().valid ? 0 : 1) << result.out << result.err;
  if (GetParam().valid) {
    // The count and the names below mirror what file_chunks() builds. A chunk added there must be
    // added here too.
    EXPECT_TRUE(contains(result.out, "Valid: 5 chunks")) << result.out;
    for (const char* name : {"bootloader", "maincodeE", "defaultdb", "userdb", "logo"}) {
      EXPECT_TRUE(contains(result.out, name)) << name;
    }
  } else {
    EXPECT_TRUE(contains(result.err, "Invalid firmware file")) << result.err;
    EXPECT_TRUE(contains(result.err, GetParam().problem_part)) << result.err;
  }
}

// With --json the document must arrive on standard output for an invalid file as well, with the
// problem inside it, so that a caller can always parse the output. The exit code stays the same as
// in text mode.
TEST_P(InspectTest, JsonDocumentAgreesWithTheExitCode) {
  const std::string path = WriteFile("firmware.bin", GetParam().make());
  const ProgramResult result = run_program({"inspect", "--json", path});
  EXPECT_EQ(result.exit_code, GetParam().valid ? 0 : 1);
  const auto document = parse_json(result.out);
  // Stops here if the output did not parse, because the lines below dereference the document.
  ASSERT_TRUE(document) << result.out;
  EXPECT_EQ((*document)["valid"].boolean, GetParam().valid);
  EXPECT_EQ((*document)["file"].text, path);
  if (!GetParam().valid) {
    EXPECT_TRUE(contains((*document)["problem"].text, GetParam().problem_part));
  }
}

// Both InspectTest tests run for every row, so the 8 rows make 16 tests and a new row is checked
// in text and in JSON alike.
INSTANTIATE_TEST_SUITE_P(Cli, InspectTest, ::testing::ValuesIn(kInspectCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- inspect of a file that is no chunk chain ----

// The bytes of a file that is no firmware; none of them may show up as a chunk's name or version.
constexpr char kNotFirmwareText[] = "This is not firmware, just text. ";

// Appends the 33 characters, without their closing NUL, until 4096 bytes are reached: 125 rounds
// give 4125 bytes. The size is well beyond a header, so the file is refused for its content and
// not for being short.
Bytes text_file() {
  Bytes bytes;
  while (bytes.size() < 4096) bytes.insert(bytes.end(), kNotFirmwareText, kNotFirmwareText + sizeof kNotFirmwareText - 1);
  return bytes;
}

// Text whose next_offset happens to be small, so that only the length rule catches it.
Bytes text_with_small_next_offset() {
  Bytes bytes = text_file();
  // Replaces the four characters "not ", which read as 0x6E6F7420, by 0x100. That is below the
  // largest flash, so the first rule passes and the length is compared next.
  write_be32(bytes.data() + kHeaderNextOffset, 0x100);
  return bytes;
}

// There is no verdict field as in InspectCase, because every row must be refused at its first
// header.
struct NotAChainCase {
  const char* label;
  Bytes (*make)();
  const char* problem_part;  // the first header's rule that fails
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Without it a parameter is printed as raw bytes.
[[maybe_unused]] void PrintTo(const NotAChainCase& table_case, std::ostream* out) { *out << table_case.label; }

// The expected numbers are the text itself, read as big-endian words: " is " gives the length
// 0x20697320 and "not " gives the next_offset 0x6E6F7420. Changing the start of kNotFirmwareText
// therefore changes both messages.
const NotAChainCase kNotAChainCases[] = {
    {"NextOffsetBeyondTheLargestFlash", text_file,
     "not a chunk chain: the first header's next_offset 0x6E6F7420 is beyond the largest flash (0x00200000)"},
    {"LengthExceedsItsSpan", text_with_small_next_offset,
     "not a chunk chain: the first header's length 0x20697320 exceeds its span (next_offset 0x00000100)"},
    {"ErasedFlash", [] { return Bytes(4096, 0xFF); },
     "not a chunk chain: the first header's next_offset 0xFFFFFFFF is beyond the largest flash"},
};

class InspectNotAChainTest : public CliTest, public ::testing::WithParamInterface<NotAChainCase> {};

TEST_P(InspectNotAChainTest, TextSaysWhatIsWrongWithoutListingItsBytes) {
  const std::string path = WriteFile("notes.txt", GetParam().make());
  const ProgramResult result = run_program({"inspect", path});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, "Invalid firmware file")) << result.err;
  EXPECT_TRUE(contains(result.err, GetParam().problem_part)) << result.err;
  // The file line, then only the reason: no empty table, no row of the file's bytes.
  EXPECT_TRUE(contains(result.out, "File: " + path)) << result.out;
  // The reason itself speaks of next_offset, so this check also demands that the reason stays on
  // standard error.
  EXPECT_FALSE(contains(result.out, "offset")) << result.out;
  EXPECT_FALSE(contains(result.out, "0x00000000 ")) << result.out;
  EXPECT_FALSE(contains(result.out, "just text")) << result.out;
  // The doubled backslash makes this the four visible characters \xFF, the escaped form of an
  // erased byte. It guards the ErasedFlash row as "just text" guards the text rows.
  EXPECT_FALSE(contains(result.out, "\\xFF")) << result.out;
}

// The problem is given in the document while the chunk list stays empty, so a caller never gets
// names or sizes made from arbitrary bytes.
TEST_P(InspectNotAChainTest, JsonListsNoChunk) {
  const std::string path = WriteFile("notes.txt", GetParam().make());
  const ProgramResult result = run_program({"inspect", "--json", path});
  EXPECT_EQ(result.exit_code, 1);
  const auto document = parse_json(result.out);
  ASSERT_TRUE(document) << result.out;
  EXPECT_FALSE((*document)["valid"].boolean);
  EXPECT_TRUE(contains((*document)["problem"].text, GetParam().problem_part)) << (*document)["problem"].text;
  EXPECT_TRUE((*document)["chunks"].items.empty()) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Cli, InspectNotAChainTest, ::testing::ValuesIn(kNotAChainCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CliTest, InspectJsonListsEveryChunkWithItsCrcState) {
  Specs chunks = file_chunks();
  // One chunk without a CRC among sound ones, so that both states occur in the same listing.
  chunks[kDefaultDb].no_crc = true;
  const std::string path = WriteFile("firmware.bin", file_bytes(chunks));
  const auto document = parse_json(run_program({"inspect", "--json", path}).out);
  ASSERT_TRUE(document);
  const JsonValue& listed = (*document)["chunks"];
  // Must stop the test on a mismatch, since the loop and the checks after it index the list by the
  // number of chunks built.
  ASSERT_EQ(listed.items.size(), chunks.size());
  // The running sum of the listed next_offset values. The first chunk must lie at 0; if its
  // next_offset is 0x10000, the second must lie at 0x10000, and so on. Offsets and links in the
  // listing are thus checked against each other.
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
  // A length of 0x1000, for example, must give a send_length of 0x1010.
  EXPECT_EQ(user_db["send_length"].number, user_db["length"].number + 16);
  EXPECT_EQ(listed[kMain]["send_length"].number, listed[kMain]["next_offset"].number);
}

// The arguments are in order and only the file is missing, so this is a failure with exit code 1.
// An empty path is a usage error with exit code 2.
TEST(CliInspect, MissingFileExitsOne) {
  const ProgramResult result = run_program({"inspect", "/nonexistent/firmware.bin"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, "cannot open the file")) << result.err;
}

}  // namespace
}  // namespace cli_test
