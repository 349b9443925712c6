// --report FILE: a record per box per run, and upgrade --skip-unchanged.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/box_report.h"
#include "cli/commands.h"
#include "cli/text_format.h"
#include "session/upgrade_plan.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/json_value.h"

namespace cli_test {
namespace {

// ---- the pieces of a record ----

TEST(ReportPieces, Sha256OfKnownTexts) {
  const std::string abc = "abc";
  EXPECT_EQ(bytes_sha256(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A length of 0 must be accepted together with a null pointer and give the digest of the empty
  // message.
  EXPECT_EQ(bytes_sha256(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ReportPieces, TimesAreUtcWithMilliseconds) {
  using namespace std::chrono;
  // 2026-12-18 03:30:05.042 UTC.
  const system_clock::time_point when = system_clock::time_point(seconds(1797564605)) + milliseconds(42);
  // 42 milliseconds have to come out as ".042"; without the leading zero the text would mean 420
  // and lose its fixed width.
  EXPECT_EQ(iso8601_utc(when), "2026-12-18T03:30:05.042Z");
  // A default time_point is the epoch, which also checks that single-digit fields are padded.
  EXPECT_EQ(iso8601_utc(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
}

TEST(ReportPieces, TheAdapterSerialComesFromTheUsbPortWithThatPath) {
  SerialPortInfo usb;
  usb.path = "/dev/ttyUSB0";
  usb.serial_number = "A6008isP";
  usb.usb_ids = UsbIds{0x0403, 0x6001};
  SerialPortInfo built_in;
  built_in.path = "/dev/ttyS0";
  // The built-in port does carry a serial text but no USB ids, so the empty answer below can come
  // only from the missing ids.
  built_in.serial_number = "not a USB adapter";
  // The USB port stands second, so taking the first entry instead of matching the path would fail.
  const std::vector<SerialPortInfo> present = {built_in, usb};
  EXPECT_EQ(adapter_serial("/dev/ttyUSB0", present), "A6008isP");
  EXPECT_EQ(adapter_serial("/dev/ttyS0", present), "") << "only a USB adapter has a serial number to tell";
  EXPECT_EQ(adapter_serial("/dev/pts/4", present), "");
  EXPECT_EQ(adapter_serial("", present), "");
}

// Adds nothing to CliTest; it gives these tests a suite name of their own while keeping its file
// helpers.
class ReportFileTest : public CliTest {};

TEST_F(ReportFileTest, RecordsAreAppendedWholeBehindWhatTheFileHeld) {
  // The file already holds one complete line, which has to survive: opening a report must append,
  // not truncate.
  const std::string path = WriteFile("report.jsonl", Bytes{'{', '}', '\n'});
  {
    // The inner block ends the ReportFile's life, so the file is read back after the writer is
    // gone.
    ReportFile file;
    std::string problem;
    ASSERT_TRUE(file.Open(path, problem)) << problem;
    EXPECT_TRUE(file.Append("{\"a\":1}"));
    EXPECT_TRUE(file.Append("{\"b\":2}"));
  }
  // Append is given the bare records, so the line breaks between them have to come from Append
  // itself.
  EXPECT_EQ(read_file(path), "{}\n{\"a\":1}\n{\"b\":2}\n");
}

TEST_F(ReportFileTest, APathThatCannotBeWrittenIsRefusedWithTheReason) {
  ReportFile file;
  std::string problem;
  EXPECT_FALSE(file.Open(Path("no-such-folder/report.jsonl"), problem));
  EXPECT_FALSE(problem.empty());
  EXPECT_FALSE(file.is_open());
  // Appending without an open file must report failure by its return value, so a caller may try it
  // after a failed Open.
  EXPECT_FALSE(file.Append("{}"));
}

// ---- records of the commands ----

std::vector<JsonValue> records_of(const std::string& path) {
  // Each line is parsed as a document of its own. A line that does not parse fails the test and is
  // left out, so callers may find fewer records than lines.
  std::vector<JsonValue> records;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    const std::optional<JsonValue> value = parse_json(line);
    EXPECT_TRUE(value.has_value()) << line;
    if (value) records.push_back(*value);
  }
  return records;
}

// Finds a box's record by its port, so that the tests do not rely on the order in which several
// boxes finish. The pointer leads into the caller's vector, which must outlive it; it is null when
// no record names the port.
const JsonValue* record_for(const std::vector<JsonValue>& records, const std::string& port) {
  for (const JsonValue& record : records) {
    if (record["port"].text == port) return &record;
  }
  return nullptr;
}

bool is_iso8601_utc(const std::string& text) {
  // "2026-12-18T03:30:05.042Z"
  if (text.size() != 24 || text[4] != '-' || text[10] != 'T' || text[19] != '.' || text.back() != 'Z') return false;
  // Checks the shape and not the date. Position 0 is the first digit of the year and 22 the last
  // of the milliseconds; the length test above makes these positions valid. The cast matters
  // because isdigit is undefined for negative char values.
  return std::isdigit(static_cast<unsigned char>(text[0])) && std::isdigit(static_cast<unsigned char>(text[22]));
}

// Holds the checks shared by the upgrade, verify and dump records. Each helper looks at one part
// of a record, so a test combines those that apply to its command.
class BoxReportTest : public SeveralBoxesTest {
 protected:

  // The record's header as the box had it: the common members every record carries.
  void ExpectCommonMembers(const JsonValue& record, const std::string& command, const std::string& port) {
    EXPECT_EQ(record["version"].number, 1);
    EXPECT_EQ(record["command"].text, command);
    EXPECT_EQ(record["port"].text, port);
    // The boxes are addressed by their device path, so port and device are the same text here.
    EXPECT_EQ(record["device"].text, port);
    EXPECT_TRUE(is_iso8601_utc(record["time_start"].text)) << record["time_start"].text;
    EXPECT_TRUE(is_iso8601_utc(record["time_end"].text)) << record["time_end"].text;
    // The times have a fixed width and run from year to millisecond, so comparing them as text
    // also compares them in time. Equal stamps are allowed, as a run may start and end within one
    // millisecond.
    EXPECT_LE(record["time_start"].text, record["time_end"].text);
    EXPECT_GT(record["duration_s"].number, 0);
    EXPECT_LT(record["duration_s"].number, 90);
    EXPECT_EQ(record["host"].kind, JsonValue::Kind::String);
    EXPECT_FALSE(record["host"].text.empty());
    EXPECT_EQ(record["usb_serial"].kind, JsonValue::Kind::Null) << "a pseudo-terminal is no USB adapter";
  }

  // box.chunks: the layout as read at the connect, before anything was written.
  void ExpectLayout(const JsonValue& record, const Bytes& old_flash, std::uint32_t protocol) {
    const JsonValue& box = record["box"];
    // A failed ASSERT leaves only this helper; the calling test goes on with its next check.
    ASSERT_EQ(box.kind, JsonValue::Kind::Object);
    EXPECT_EQ(box["protocol"].text, protocol_version_text(protocol));
    EXPECT_EQ(box["flash_size"].number, kFlashSize);
    const std::vector<emu::ChunkSpec> chunks = emu::sample_chunks(box_image());
    ASSERT_EQ(box["chunks"].items.size(), chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const JsonValue& chunk = box["chunks"][i];
      // Expected values are read from the raw flash the box was started with, so for an upgrade
      // the record has to show the state before the writing.
      const std::uint32_t offset = chunk_offset(old_flash, static_cast<int>(i));
      // Header numbers are stored with the highest byte first: 12 34 56 78 reads as 0x12345678.
      // The casts come before the shifts because a byte of 0x80 or more, shifted by 24 as an int,
      // would run into the sign bit.
      const auto be32 = [&](std::uint32_t at) {
        return static_cast<std::uint32_t>(old_flash[at]) << 24 | static_cast<std::uint32_t>(old_flash[at + 1]) << 16 |
               static_cast<std::uint32_t>(old_flash[at + 2]) << 8 | old_flash[at + 3];
      };
      // Within a chunk's header the id is at 0, the CRC at 12, the name at 16 and the version at
      // 32.
      EXPECT_EQ(chunk["id"].text, hex32(be32(offset)));
      EXPECT_EQ(chunk["crc"].text, hex32(be32(offset + 12)));
      // Reads up to the first zero byte, so the field in the flash has to be terminated.
      EXPECT_EQ(chunk["name"].text, std::string(reinterpret_cast<const char*>(&old_flash[offset + 16])));
      EXPECT_EQ(chunk["version"].text, std::string(reinterpret_cast<const char*>(&old_flash[offset + 32])));
    }
    EXPECT_EQ(box["chunks"][1]["version"].text, kBoxMainVersion) << "the old main code, not the file's";
  }

  // One entry per chunk of the plan; the chunks from `reached` on were never got to.
  void ExpectActions(const JsonValue& record, const std::vector<std::string>& actions, const Bytes& old_flash,
                     std::size_t reached = kChunkCount) {
    const JsonValue& chunks = record["chunks"];
    ASSERT_EQ(chunks.items.size(), actions.size());
    // When all chunks were reached, every sent chunk must show some bytes; a run that broke off
    // gets a weaker check.
    const bool finished = reached == static_cast<std::size_t>(kChunkCount);
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(chunks[i]["index"].number, i);
      EXPECT_EQ(chunks[i]["name"].kind, JsonValue::Kind::String);
      EXPECT_EQ(chunks[i]["action"].text, actions[i]);
      // With reached = 2, chunks 0 and 1 count as reached and 2 to 4 do not. The chunk in which a
      // run broke off is thus a reached one.
      EXPECT_EQ(chunks[i]["reached"].boolean, i < reached);
      // A sent chunk's image is the box's span, compressed or not: never more, and
      // something once the chunk went through.
      if (actions[i] == "send" && i < reached) {
        // The span is the distance to the next chunk's start, taken from the flash as it was
        // before the run.
        const std::uint32_t span =
            chunk_offset(old_flash, static_cast<int>(i) + 1) - chunk_offset(old_flash, static_cast<int>(i));
        // A chunk that was interrupted may have sent nothing yet, so only the upper limit applies
        // to it.
        if (finished) {
          EXPECT_GT(chunks[i]["bytes"].number, 0);
        }
        EXPECT_LE(chunks[i]["bytes"].number, span);
      } else {
        // Kept and skipped chunks count no bytes, and neither do chunks due to be sent that the
        // run never got to.
        EXPECT_EQ(chunks[i]["bytes"].number, 0);
      }
      sent += static_cast<std::uint64_t>(chunks[i]["bytes"].number);
    }
    // The record's total must be the sum of its chunk entries, also for a run that failed.
    EXPECT_EQ(record["bytes_sent"].number, sent);
  }
};

// Four boxes share one run: two succeed, one fails at the burn and one falls silent. Each must get
// its own complete record, whatever happened to the others.
TEST_F(BoxReportTest, ASeveralBoxUpgradeWritesOneRecordPerBoxTheFailingOneToo) {
  const Bytes old_flash = box_flash();
  const std::string good = Start(BoxOptions(0x31, old_flash));
  emu::BoxOptions failing = BoxOptions(0x31, old_flash);
  // The transfer itself goes through and the failure comes after it, so this box's record shows
  // all chunks as reached.
  failing.faults.burn_fails = true;
  const std::string bad = Start(failing);
  const std::string raw = Start(BoxOptions(0x21, old_flash));
  emu::BoxOptions unplugged = BoxOptions(0x31, old_flash);
  unplugged.faults.fall_silent_in = emu::kFaultInTransfer;  // in the main code, the first chunk sent
  unplugged.faults.fall_silent_after_bytes = 0x100;
  const std::string silent = Start(unplugged);
  const Bytes file = file_bytes(file_chunks());
  const std::string firmware = WriteFile("firmware.bin", file);
  const std::string report = Path("line.jsonl");
  // One failing box is enough for exit code 1, even though others succeeded.
  const ProgramResult result = run_program(OnAllBoxes("upgrade", {"--yes", "--report", report, firmware}));
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;

  const std::vector<JsonValue> records = records_of(report);
  ASSERT_EQ(records.size(), 4u) << read_file(report);
  // By position: the bootloader is kept, main code and default database are sent, user database
  // and logo are kept.
  const std::vector<std::string> actions = {"keep", "send", "send", "keep", "keep"};
  struct Expected {
    std::string port;
    std::uint32_t protocol;
    std::string outcome;
    std::uint32_t code;
    std::string text;
    std::string step;
    std::size_t reached;
  };
  // The step is the one the run ended in. The silent box stops in the main code, chunk 1, so its
  // reached count is kMain + 1 = 2.
  const Expected expected[] = {{good, 0x31, "succeeded", 0, "", "reboot", kChunkCount},
                               {bad, 0x31, "failed", 0, "Burn error!", "burn", kChunkCount},
                               {raw, 0x21, "succeeded", 0, "", "reboot", kChunkCount},
                               {silent, 0x31, "failed", 0, "The box stopped answering!", "send chunk", kMain + 1}};
  for (const Expected& box : expected) {
    SCOPED_TRACE(box.port);
    const JsonValue* record = record_for(records, box.port);
    ASSERT_NE(record, nullptr) << read_file(report);
    ExpectCommonMembers(*record, "upgrade", box.port);
    const JsonValue& fw = (*record)["firmware"];
    EXPECT_EQ(fw["path"].text, firmware);
    EXPECT_EQ(fw["size"].number, file.size());
    EXPECT_EQ(fw["sha256"].text, bytes_sha256(file.data(), file.size()));
    ExpectLayout(*record, old_flash, box.protocol);
    ExpectActions(*record, actions, old_flash, box.reached);
    EXPECT_EQ((*record)["verified"].kind, JsonValue::Kind::Null) << "no read-back was asked for";
    const JsonValue& outcome = (*record)["result"];
    EXPECT_EQ(outcome["outcome"].text, box.outcome);
    EXPECT_EQ(outcome["text"].text, box.text);
    if (box.outcome == "succeeded") {
      EXPECT_EQ(outcome["code"].number, 0);
    } else {
      EXPECT_GT(outcome["code"].number, 0);
    }
    EXPECT_EQ(outcome["step"].text, box.step);
  }
  // Box(0) is the first one started, the good one. Its flash must hold the two sent chunks and be
  // otherwise as before, in spite of the failures beside it.
  EXPECT_EQ(Box(0).Flash(), expected_flash(old_flash, file, {kMain, kDefaultDb}));
}

// Two verify runs on different boxes write to the same report. The second must be appended, so
// records[0] is the match and records[1] the difference.
TEST_F(BoxReportTest, AVerifyRecordSaysWhetherTheFlashMatches) {
  const Bytes file = file_bytes(file_chunks());
  const std::string firmware = WriteFile("firmware.bin", file);
  // A box that holds the file already matches it; the sample box does not.
  const Bytes matching_flash = expected_flash(box_flash(), file, {kMain, kDefaultDb});
  const std::string port = Start(BoxOptions(0x31, matching_flash));
  const std::string report = Path("verify.jsonl");
  const ProgramResult matched = run_program(OnAllBoxes("verify", {"--report", report, firmware}));
  EXPECT_EQ(matched.exit_code, 0) << matched.err;
  // The first box has to go before the second starts, or the second run would cover both and write
  // one record too many.
  StopBoxes();
  Start(BoxOptions(0x21, box_flash()));
  const ProgramResult differed = run_program(OnAllBoxes("verify", {"--report", report, firmware}));
  EXPECT_EQ(differed.exit_code, 1) << differed.err;

  const std::vector<JsonValue> records = records_of(report);
  ASSERT_EQ(records.size(), 2u) << read_file(report);
  ExpectCommonMembers(records[0], "verify", port);
  EXPECT_EQ(records[0]["firmware"]["sha256"].text, bytes_sha256(file.data(), file.size()));
  EXPECT_TRUE(records[0]["verified"].boolean);
  // The kind matters as much as the value: a run without a read-back writes null here, as the
  // upgrade test above expects.
  EXPECT_EQ(records[0]["verified"].kind, JsonValue::Kind::Bool);
  EXPECT_EQ(records[0]["result"]["outcome"].text, "succeeded");
  EXPECT_TRUE(records[0]["chunks"].items.empty()) << "a verify writes nothing";
  ASSERT_EQ(records[0]["verdicts"].items.size(), static_cast<std::size_t>(kChunkCount));
  EXPECT_EQ(records[0]["verdicts"][kMain]["verdict"].text, "match");
  // The file does not replace the bootloader, so its verdict is "kept" and says nothing about
  // whether the contents are equal.
  EXPECT_EQ(records[0]["verdicts"][kBoot]["verdict"].text, "kept");

  // A difference must be recorded as a real false, and not as null, which would mean that nothing
  // was compared.
  EXPECT_EQ(records[1]["verified"].kind, JsonValue::Kind::Bool);
  EXPECT_FALSE(records[1]["verified"].boolean);
  EXPECT_EQ(records[1]["box"]["protocol"].text, protocol_version_text(0x21));
  EXPECT_EQ(records[1]["result"]["outcome"].text, "failed");
  EXPECT_EQ(records[1]["verdicts"][kMain]["verdict"].text, "differs");
}

TEST_F(BoxReportTest, ADumpRecordNamesItsOutputAndHasNoFirmware) {
  const Bytes flash = box_flash();
  const std::string port = Start(BoxOptions(0x31, flash));
  const std::string report = Path("dump.jsonl");
  const std::string out = Path("flash.bin");
  const ProgramResult result = run_program(OnAllBoxes("dump", {"--report", report, out}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::vector<JsonValue> records = records_of(report);
  ASSERT_EQ(records.size(), 1u) << read_file(report);
  const JsonValue& record = records[0];
  ExpectCommonMembers(record, "dump", port);
  // A dump takes no file in, so firmware is null and the file it wrote is described under output
  // instead.
  EXPECT_EQ(record["firmware"].kind, JsonValue::Kind::Null);
  EXPECT_EQ(record["output"]["path"].text, out);
  EXPECT_EQ(record["output"]["size"].number, flash.size());
  ExpectLayout(record, flash, 0x31);
  // The top-level chunks are the steps of an upgrade and stay empty here, while the layout under
  // box is still filled in.
  EXPECT_TRUE(record["chunks"].items.empty());
  EXPECT_EQ(record["verified"].kind, JsonValue::Kind::Null);
  EXPECT_EQ(record["result"]["outcome"].text, "succeeded");
  EXPECT_EQ(record["result"]["code"].number, 0);
}

// Pairs the command as typed with the word that opens its error message, as in "Upgrade Error:".
struct RefusalCase {
  const char* command;
  const char* what;
};

TEST_F(BoxReportTest, AReportThatCannotBeWrittenStopsTheCommandBeforeAnyBoxIsReached) {
  // The box is there only to be left alone: its handshake count at the end shows that none of the
  // three commands contacted it.
  Start(BoxOptions(0x31));
  const std::string firmware = WriteFile("firmware.bin", file_bytes(file_chunks()));
  const std::string unwritable = Path("no-such-folder/report.jsonl");
  const RefusalCase cases[] = {{"upgrade", "Upgrade"}, {"verify", "Verify"}, {"dump", "Dump"}};
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.command);
    // For dump the last argument is the file to be written, for the other two it is the firmware
    // to read.
    const std::string subject = std::string(c.command) == "dump" ? Path("flash.bin") : firmware;
    std::vector<std::string> rest = {"--report", unwritable, subject};
    if (std::string(c.command) == "upgrade") rest.insert(rest.begin(), "--yes");
    const ProgramResult result = run_program(OnAllBoxes(c.command, rest));
    EXPECT_EQ(result.exit_code, 1) << result.err;
    // The text is compared up to the colon; the system's own reason after it may differ between
    // platforms.
    EXPECT_TRUE(contains(result.err, std::string(c.what) + " Error: the report " + unwritable + " cannot be written: "))
        << result.err;
  }
  EXPECT_EQ(Box(0).Stats().handshakes, 0u);
  // The refused dump must not leave an output file behind either.
  EXPECT_FALSE(std::filesystem::exists(Path("flash.bin")));
}

// ---- --skip-unchanged ----

struct GenerationCase {
  // The unnamed namespace keeps this type apart from the one of the same name in the other test
  // file, which has a further member.
  const char* label;
  std::uint32_t protocol;
};
const GenerationCase kGenerations[] = {{"Raw", 0x21}, {"Packet", 0x31}};

// Goes through both generations in a loop, with a fresh box in each round. Chunks equal to the
// file's must cause no write at all, yet the run still counts as a successful, verified upgrade.
TEST_F(BoxReportTest, AnUpToDateBoxIsNotWrittenAtAllOnlyRebooted) {
  for (const GenerationCase& generation : kGenerations) {
    SCOPED_TRACE(generation.label);
    // The box holds what the file sends: built from the file's own image.
    const Bytes old_flash = box_flash(file_image());
    Start(BoxOptions(generation.protocol, old_flash));
    // Reports are appended to, so each round needs its own file for the count of one record to
    // hold.
    const std::string report = Path(std::string(generation.label) + ".jsonl");
    const std::string firmware = WriteFile("firmware.bin", file_bytes(file_chunks()));
    const ProgramResult result =
        run_program(OnAllBoxes("upgrade", {"--yes", "--skip-unchanged", "--verify", "--report", report, firmware}));
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "skip (unchanged, move)")) << result.out;
    const auto stats = Box(0).Stats();
    EXPECT_EQ(stats.transfers, 0u);
    EXPECT_EQ(stats.moves, 0u) << "nothing is written: no move either";
    EXPECT_EQ(stats.burns, 0u);
    // The reboot still takes place, since it ends the session with the box and does not depend on
    // anything having been written.
    EXPECT_EQ(stats.reboots, 1u);
    EXPECT_EQ(Box(0).Flash(), old_flash);
    const std::vector<JsonValue> records = records_of(report);
    ASSERT_EQ(records.size(), 1u);
    // "skip" marks chunks that would have been sent but are unchanged, "keep" those that the plan
    // leaves alone in any case.
    ExpectActions(records[0], {"keep", "skip", "skip", "keep", "keep"}, old_flash);
    EXPECT_EQ(records[0]["bytes_sent"].number, 0);
    EXPECT_TRUE(records[0]["verified"].boolean) << "the skipped chunks are read back too";
    ASSERT_EQ(records[0]["verdicts"].items.size(), static_cast<std::size_t>(kChunkCount));
    EXPECT_EQ(records[0]["verdicts"][kMain]["verdict"].text, "match");
    EXPECT_EQ(records[0]["verdicts"][kDefaultDb]["verdict"].text, "match");
    // With the old box stopped, Box(0) in the next round is the new one and its counters start
    // from zero.
    StopBoxes();
  }
}

TEST_F(BoxReportTest, OnlyTheChangedChunkIsSent) {
  for (const GenerationCase& generation : kGenerations) {
    SCOPED_TRACE(generation.label);
    // The box holds the file's chunks, but its record of the main code names
    // another version: that chunk alone counts as changed.
    Bytes old_flash = box_flash(file_image());
    // Overwrites the first character of the version in the main code's header. Data and CRC stay
    // as they are, so the version text alone must be enough to have the chunk sent.
    old_flash[chunk_offset(old_flash, kMain) + kHeaderVersionOffset] = '0';
    Start(BoxOptions(generation.protocol, old_flash));
    const Bytes file = file_bytes(file_chunks());
    const std::string firmware = WriteFile("firmware.bin", file);
    const std::string report = Path(std::string(generation.label) + ".jsonl");
    const ProgramResult result =
        run_program(OnAllBoxes("upgrade", {"--yes", "--skip-unchanged", "--json", "--report", report, firmware}));
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    // Chunk 2 is the default database. The skip has to appear as a step of its own in the JSON
    // progress, so that a reader can account for each chunk.
    EXPECT_TRUE(contains(result.out, "\"step\":\"skip chunk\",\"chunk\":2")) << result.out;
    const auto stats = Box(0).Stats();
    // One transfer, for the main code; the skipped chunk must not cause a second one.
    EXPECT_EQ(stats.transfers, 1u);
    EXPECT_EQ(stats.burns, 1u);
    // The full upgrade's flash: the skipped chunk was the file's already.
    EXPECT_EQ(Box(0).Flash(), expected_flash(old_flash, file, {kMain, kDefaultDb}));
    const std::vector<JsonValue> records = records_of(report);
    ASSERT_EQ(records.size(), 1u);
    ExpectActions(records[0], {"keep", "send", "skip", "keep", "keep"}, old_flash);
    StopBoxes();
  }
}

// Starts from a header that matches, then changes one field at a time and resets in between, so
// that each refusal can be traced to a single field.
TEST(SkipRule, ARecordMatchesOnlyWithEqualLengthCrcNameAndVersion) {
  ChunkInfo box;
  box.length = 0x1000;
  box.crc = 0x12345678;
  // The counts include the terminating zero: 9 characters and 1 for the name, 5 and 1 for the
  // version.
  std::memcpy(box.name, "maincodeE", 10);
  std::memcpy(box.version, "1.1.0", 6);
  std::uint8_t header[kChunkHeaderSize] = {};
  // Stores a number with the highest byte first, shifting by 24, 16, 8 and 0: 0x1000 becomes 00 00
  // 10 00. The box's record holds plain integers, so the comparison has to decode the header.
  const auto put32 = [&](int at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  };
  // Bytes outside the four fields are 0xFF, so a match must not depend on zeros behind the
  // terminators of name and version.
  const auto reset = [&] {
    std::memset(header, 0xFF, sizeof header);
    put32(kHeaderLengthOffset, 0x1000);
    put32(kHeaderCrcOffset, 0x12345678);
    std::memcpy(header + kHeaderNameOffset, "maincodeE", 10);
    std::memcpy(header + kHeaderVersionOffset, "1.1.0", 6);
  };
  reset();
  EXPECT_TRUE(chunk_record_matches_header(box, header));
  put32(kHeaderLengthOffset, 0x1001);
  EXPECT_FALSE(chunk_record_matches_header(box, header));
  reset();
  put32(kHeaderCrcOffset, 0x12345679);
  EXPECT_FALSE(chunk_record_matches_header(box, header));
  reset();
  // Position 8 is the final 'E' of "maincodeE", so names must be compared to their last character.
  header[kHeaderNameOffset + 8] = 'F';
  EXPECT_FALSE(chunk_record_matches_header(box, header));
  reset();
  // Turns "1.1.0" into "1.2.0" while the length, CRC and name still agree.
  header[kHeaderVersionOffset + 2] = '2';
  EXPECT_FALSE(chunk_record_matches_header(box, header));
  // "NCRC" on both sides is no proof that the data is the same.
  reset();
  std::memcpy(header + kHeaderCrcOffset, kNoCrcTag, 4);
  // These are the same four bytes as the tag read with the highest byte first, so a bare
  // comparison of the CRC fields would find them equal; the tag has to be ruled out separately.
  box.crc = 0x4E435243;  // "NCRC"
  EXPECT_FALSE(chunk_record_matches_header(box, header));
}

}  // namespace
}  // namespace cli_test
