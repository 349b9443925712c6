// Upgrade.ini: defaults, reading in order, writing back only the line
// settings, and the keys of our own (Device, ChunkMask).
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include <sys/stat.h>

#include "app/shared/session_lifecycle.h"
#include "app/shared/settings.h"
#include "link/lzma_compress.h"
#include "session/events.h"
#include "session/session.h"
#include "session/worker.h"
#include "tests/support/temp_folder.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // The path is state shared by the whole process, not part of the session. Each test points it at
  // its own temporary file before any load, and TearDown goes back to the default so that no later
  // test uses a path in a deleted folder.
  void SetUp() override { settings_set_path(path_); }
  void TearDown() override { settings_set_path(""); }

  // Binary mode keeps \r\n and \n as given, which the byte comparisons rely on. The stream closes
  // on return, so the text is on disk before the next load.
  void Write(const std::string& text) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }

  // A file that cannot be opened reads as an empty string, so tests that care about existence ask
  // the file system instead.
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  TempFolder folder_{"settings-test"};
  // The path is built from folder_, so it has to be declared after it.
  std::string path_ = folder_.File("Upgrade.ini");
  Session session_;
};

// Loading without a file returns 1 as well, and the return value therefore does not tell whether a
// file was there. The save writes only port, baud and parity: an empty device gets no line, and
// the warning level, transfer format and chunk mask are not written.
TEST_F(SettingsTest, WithoutAFileTheDefaultsStayAndSavingCreatesTheFile) {
  ASSERT_FALSE(std::filesystem::exists(path_));

  EXPECT_EQ(settings_load(session_), 1);

  EXPECT_EQ(session_.line.port, 1);
  EXPECT_EQ(session_.line.baud, 115200);
  EXPECT_EQ(session_.line.parity, 2);
  EXPECT_EQ(session_.warning_level, 0u);
  EXPECT_EQ(session_.transfer_format2, 1);
  EXPECT_TRUE(session_.line.device.empty());
  EXPECT_TRUE(session_.chunk_mask.empty());

  EXPECT_EQ(settings_save(session_), 1);
  EXPECT_EQ(Read(), "[Config]\nPort=1\nBaud=115200\nParity=2\n");
}

// The whole text of a file and the five values the session must hold after loading it.
struct KeyCase {
  const char* label;
  const char* file;
  int port;
  int baud;
  int parity;
  unsigned warning_level;
  int transfer_format2;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.label; }

class SettingsKeyTest : public SettingsTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SettingsKeyTest, ReadsEachKeyAndKeepsTheCurrentValueForMissingOnes) {
  const KeyCase& c = GetParam();
  Write(c.file);
  // This differs from the default of 115200, so a row expecting 57600 shows that an absent key
  // leaves the session's value alone rather than resetting it.
  session_.line.baud = 57600;  // a value the session holds before the load
  settings_load(session_);
  EXPECT_EQ(session_.line.port, c.port);
  EXPECT_EQ(session_.line.baud, c.baud);
  EXPECT_EQ(session_.line.parity, c.parity);
  EXPECT_EQ(session_.warning_level, c.warning_level);
  EXPECT_EQ(session_.transfer_format2, c.transfer_format2);
}

// In CommentBehindANumber the text "7 ;comment" reads as 7, while a semicolon at the start of a
// line hides the key. In FirstConfigSectionWins the second section is ignored entirely: Port stays
// 2, and Baud stays 57600 although only the second section names it.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsKeyTest,
    ::testing::Values(KeyCase{"Empty", "", 1, 57600, 2, 0, 1},
                      KeyCase{"Baud9600", "[Config]\nBaud=9600\n", 1, 9600, 2, 0, 1},
                      KeyCase{"ParityNone", "[Config]\nParity=0\n", 1, 57600, 0, 0, 1},
                      KeyCase{"TransferFormat2Off", "[Config]\nTransferFormat2=0\n", 1, 57600, 2, 0, 0},
                      KeyCase{"WarningLevel", "[Config]\nWarningLevel=1\n", 1, 57600, 2, 1, 1},
                      KeyCase{"AllKeys", "[Config]\nPort=4\nBaud=19200\nParity=1\nWarningLevel=3\nTransferFormat2=5\n",
                              4, 19200, 1, 3, 5},
                      KeyCase{"NamesIgnoreCase", "[CONFIG]\nport=3\nBAUD=38400\nPaRiTy=4\n", 3, 38400, 4, 0, 1},
                      KeyCase{"BlanksAroundNamesAndValues", "[ Config ]\n  Port = 2  \r\nBaud\t=\t4800\r\n", 2, 4800,
                              2, 0, 1},
                      KeyCase{"CommentBehindANumber", "[Config]\nPort=7 ;comment\nBaud=9600;\n", 7, 9600, 2, 0, 1},
                      KeyCase{"SignedNumbers", "[Config]\nBaud=+4800\nTransferFormat2=-1\n", 1, 4800, 2, 0, -1},
                      KeyCase{"OtherSectionsAreNotRead", "[Other]\nPort=9\n[Config]\nBaud=2400\n[Later]\nParity=3\n",
                              1, 2400, 2, 0, 1},
                      KeyCase{"CommentedKeyIsNotRead", "[Config]\n;Port=5\nPort=6\n", 6, 57600, 2, 0, 1},
                      KeyCase{"FirstConfigSectionWins", "[Config]\nPort=2\n[Config]\nPort=3\nBaud=1200\n", 2, 57600,
                              2, 0, 1}),
    [](const auto& info) { return std::string(info.param.label); });

// The file before, the device expected straight after the load, a change to the session, and the
// exact file after the save.
struct SaveCase {
  const char* label;
  std::string before;
  const char* loaded_device;
  std::function<void(LineSettings&)> choose;  // what the Connect page changes after the load
  std::string after;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.label; }

class SettingsSaveTest : public SettingsTest, public ::testing::WithParamInterface<SaveCase> {};

// Saving writes the line settings back, each in place or at the end of the
// section, a device path only where it matters, and keeps every other byte
// of the file.
TEST_P(SettingsSaveTest, WritesTheLineSettingsAndKeepsTheRest) {
  const SaveCase& c = GetParam();
  Write(c.before);
  settings_load(session_);
  // The device is checked before choose runs, since some rows change or clear it there.
  EXPECT_EQ(session_.line.device, c.loaded_device);
  c.choose(session_.line);
  settings_save(session_);
  EXPECT_EQ(Read(), c.after);
}

// For rows where nothing is changed between load and save.
void keep(LineSettings&) {}

// A file with comments, other sections and keys of its own around the
// Config section's `port_line`; `added` closes the section.
std::string file_of_notes(const std::string& port_line, const std::string& added) {
  // The text is full of traps for a careless rewrite: Port=77 and Baud=1 lie in other sections,
  // the section name is in lower case, lines end in \r\n, and the last line has no line end. New
  // keys belong before the blank line that closes the section, not behind it.
  return "; settings of the upgrade tool\r\n"
         "[Other]\r\n"
         "Port=77\r\n"
         "\r\n"
         "[config]\r\n"
         "WarningLevel = 2\r\n" +
         port_line +
         "; keep me\r\n"
         "TransferFormat2=0\r\n"
         "ChunkMask=1FE0100,4FB0100,\r\n"
         "Mine=yes\r\n" +
         added +
         "\r\n"
         "[Tail]\r\n"
         "Baud=1";
}

// A key that is present is rewritten where it stands and takes the usual spelling, so PORT=3
// becomes Port=4. Absent keys go to the end of the section with the file's own line ends. An
// unreadable value is replaced only if the session's value changed: after port is set to 4,
// Port=/dev/pts/3 becomes Port=4 while Baud=abc stays. A cleared device leaves "Device=" rather
// than losing its line.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsSaveTest,
    ::testing::Values(
        SaveCase{"TheLineSettingsAreWrittenBack", "[Config]\nBaud=9600\n", "", [](LineSettings& l) { l.port = 5; },
                 "[Config]\nBaud=9600\nPort=5\nParity=2\n"},
        SaveCase{"EverythingElseIsKept", file_of_notes("PORT=3\r\n", ""), "",
                 [](LineSettings& l) {
                   l.port = 4;
                   l.baud = 9600;
                   l.parity = 0;
                 },
                 file_of_notes("Port=4\r\n", "Baud=9600\r\nParity=0\r\n")},
        SaveCase{"AFileWithoutTheSectionGetsItAppended", "[Other]\nKey=1", "", keep,
                 "[Other]\nKey=1\n[Config]\nPort=1\nBaud=115200\nParity=2\n"},
        SaveCase{"AValueChosenInTheSessionReplacesAnUnreadableOne", "[Config]\nPort=/dev/pts/3\nBaud=abc\n", "",
                 [](LineSettings& l) { l.port = 4; }, "[Config]\nPort=4\nBaud=abc\nParity=2\n"},
        SaveCase{"NoDeviceStaysNone", "[Config]\n", "", keep, "[Config]\nPort=1\nBaud=115200\nParity=2\n"},
        SaveCase{"ADeviceIsKeptAsLoaded", "[Config]\nDevice=/dev/ttyUSB0\n", "/dev/ttyUSB0", keep,
                 "[Config]\nDevice=/dev/ttyUSB0\nPort=1\nBaud=115200\nParity=2\n"},
        SaveCase{"ADeviceChosenInTheSession", "[Config]\n", "", [](LineSettings& l) { l.device = "/dev/ttyACM1"; },
                 "[Config]\nPort=1\nBaud=115200\nParity=2\nDevice=/dev/ttyACM1\n"},
        SaveCase{"ADeviceClearedInTheSessionIsEmptied", "[Config]\nDEVICE=/dev/ttyUSB0\n", "/dev/ttyUSB0",
                 [](LineSettings& l) { l.device.clear(); }, "[Config]\nDevice=\nPort=1\nBaud=115200\nParity=2\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// Both calls return 1 although nothing is read or written, so the result of a save is no proof
// that a file exists. The save must not make the folder either.
TEST_F(SettingsTest, AFolderThatDoesNotExistIsIgnored) {
  settings_set_path(folder_.File("missing/Upgrade.ini"));
  EXPECT_EQ(settings_load(session_), 1);
  EXPECT_EQ(settings_save(session_), 1);
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "missing"));
}

TEST_F(SettingsTest, TheDefaultFileLiesBesideTheProgram) {
  settings_set_path("");
  // No separator is added in between, so exe_directory has to end in a slash.
  EXPECT_EQ(settings_path(), exe_directory() + "Upgrade.ini");
  settings_set_path(path_);
  EXPECT_EQ(settings_path(), path_);
}

// The text behind "ChunkMask=" and the ids it must give, in order.
struct MaskCase {
  const char* label;
  std::string value;
  std::vector<std::uint32_t> ids;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.label; }

class ChunkMaskTest : public SettingsTest, public ::testing::WithParamInterface<MaskCase> {};

// The parser is checked alone first and then through a file, so a failure in only the second half
// points to the reading of the line rather than to the parsing of the items.
TEST_P(ChunkMaskTest, EachCommaTerminatedItemIsOneHexadecimalId) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(settings_parse_chunk_mask(c.value), c.ids);
  Write("[Config]\nChunkMask=" + c.value + "\n");
  // The old id would remain in front if a load appended to the list, and would survive the rows
  // that expect an empty one.
  session_.chunk_mask = {0xDEAD};  // replaced by every load
  settings_load(session_);
  EXPECT_EQ(session_.chunk_mask, c.ids);
}

// Every item ends in a comma, the last one included, because an item without one does not count: 3
// gives "1,2,3,".
std::string many_items(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += std::to_string(i) + ",";
  return text;
}

// The ids many_items stands for once its decimal texts are read as hexadecimal: the item "10" is
// 0x10, which is 16, and "16" is 0x16, which is 22.
std::vector<std::uint32_t> hex_of_decimal_texts(int count) {
  std::vector<std::uint32_t> ids;
  for (int i = 1; i <= count; ++i) ids.push_back(std::stoul(std::to_string(i), nullptr, 16));
  return ids;
}

// An item counts only when a comma follows, so "1,2" gives just 1. Digits are read up to the first
// other character, and an item without any gives 0, so "12zz,zz,0x," becomes 0x12, 0, 0. The nine
// digits of 123456789 do not fit 32 bits and give the largest value, while -1 wraps round to the
// same one. Of 17 items the last is dropped.
INSTANTIATE_TEST_SUITE_P(
    Values, ChunkMaskTest,
    ::testing::Values(MaskCase{"Empty", "", {}}, MaskCase{"NoComma", "1FE0100", {}},
                      MaskCase{"TwoIdsOneComma", "1,2", {1}}, MaskCase{"TwoIdsTwoCommas", "1,2,", {1, 2}},
                      MaskCase{"PrefixCaseAndBlanks", " 0x1fe0100,\t0X4FB0100,E3000010,", {0x01FE0100, 0x04FB0100,
                                                                                          0xE3000010}},
                      MaskCase{"StopsAtTheFirstOtherCharacter", "12zz,zz,0x,", {0x12, 0, 0}},
                      MaskCase{"Signs", "+ff,-1,", {0xFF, 0xFFFFFFFF}},
                      MaskCase{"TooLargeSaturates", "123456789,", {0xFFFFFFFF}},
                      MaskCase{"EmptyItems", ",,", {0, 0}},
                      MaskCase{"SixteenAreKept", many_items(16), hex_of_decimal_texts(16)},
                      MaskCase{"MoreThanSixteenStopAtSixteen", many_items(17), hex_of_decimal_texts(16)}),
    [](const auto& info) { return std::string(info.param.label); });

// A value is cut at 255 characters; a cut that ends in blanks must give the
// same device after the wizard has saved it and the next start reads it.
TEST_F(SettingsTest, ADeviceCutInsideBlanksReadsBackTheSameAfterSaving) {
  // With two blanks and the b the value has 257 characters. The cut at 255 leaves the 254 letters
  // and one blank, and that blank must go as well, or the loaded device would differ from the one
  // read back later.
  const std::string kept(254, 'a');
  Write("[Config]\nDevice=" + kept + "  b\n");
  settings_load(session_);
  EXPECT_EQ(session_.line.device, kept);
  settings_save(session_);
  // Cleared so that the second load has to bring the device back from the file.
  session_.line.device.clear();
  settings_load(session_);
  EXPECT_EQ(session_.line.device, kept);
}

TEST_F(SettingsTest, OnlyTheFirst255CharactersOfTheMaskCount) {
  struct {
    std::size_t blanks;
    std::vector<std::uint32_t> ids;
  } const cases[] = {
      {251, {0, 1}},  // "x," + blanks + "1," is 255 characters: all of it counts
      {252, {0}},     // 256 characters: the last comma is cut off
  };
  for (const auto& c : cases) {
    // The x is no hexadecimal digit and gives the 0 in both rows. With 252 blanks the 1 is still
    // inside the cut but has lost its comma, so it is not counted.
    Write("[Config]\nChunkMask=x," + std::string(c.blanks, ' ') + "1,\n");
    settings_load(session_);
    EXPECT_EQ(session_.chunk_mask, c.ids) << c.blanks;
  }
}

// Messages below the loaded level are dropped: with level 1, level 0 vanishes while 1 and 2 are
// shown. Both ways of logging, through the link and through log_printf, must obey the same limit.
TEST_F(SettingsTest, TheWarningLevelFiltersTheProtocolLog) {
  Write("[Config]\nWarningLevel=1\n");
  std::vector<std::string> shown;
  // There is no settings_load call here; starting the session reads the warning level from the
  // file.
  start_session(session_);
  // Other kinds of event pass through the same sink, so only the log events are picked out.
  session_.SetEventSink([&shown](const SessionEvent& event) {
    if (const auto* log = std::get_if<LogEvent>(&event)) shown.push_back(log->text);
  });

  session_.link.Log(0, "%s", "\r\n->Error:level 0");
  session_.link.Log(2, "%s", "\r\n->Warning:level 2");
  log_printf(session_, 1, "%s", "\r\nlevel 1");

  EXPECT_EQ(shown, (std::vector<std::string>{"\r\n->Warning:level 2", "\r\nlevel 1"}));
}

// Baud and Parity are unchanged and keep their lines, the unknown key Own stays, and Port, which
// the file did not have, is added at the end by the shutdown.
TEST_F(SettingsTest, StartAndShutdownOfASessionLoadAndSave) {
  Write("[Config]\nBaud=9600\nParity=0\nOwn=1\n");
  EXPECT_EQ(start_session(session_), 1);
  EXPECT_EQ(session_.line.baud, 9600);
  EXPECT_EQ(session_.line.parity, 0);
  session_.line.port = 2;

  EXPECT_TRUE(shutdown_session(session_));

  EXPECT_EQ(Read(), "[Config]\nBaud=9600\nParity=0\nOwn=1\nPort=2\n");
}

// One line the session cannot use, with the parts of the note expected for it. The last field is
// the value the session goes on with, as text.
struct UnreadableCase {
  const char* label;
  std::string line;     // one line of the Config section
  const char* key;
  std::string problem;  // between "in <file>" and "; using"
  const char* used;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.label; }

class UnreadableValueTest : public SettingsTest, public ::testing::WithParamInterface<UnreadableCase> {};

// A value the session cannot use is never turned into a number of our own:
// the session goes on with what it had, says so, and saving keeps the text.
TEST_P(UnreadableValueTest, IsReportedKeptOutOfTheSessionAndKeptInTheFile) {
  const UnreadableCase& c = GetParam();
  // The line behind the bad one sets a value other than the default of 1, which shows that reading
  // does not stop at the bad line.
  const std::string before = "[Config]\n" + c.line + "\nTransferFormat2=0\n";
  Write(before);
  // A value that is neither the default nor in any row, so falling back to 115200 would be
  // noticed.
  session_.line.baud = 57600;
  settings_load(session_);

  EXPECT_EQ(session_.line.port, 1);
  EXPECT_EQ(session_.line.baud, 57600);
  EXPECT_EQ(session_.line.parity, 2);
  EXPECT_EQ(session_.warning_level, 0u);
  EXPECT_EQ(session_.transfer_format2, 0) << "the keys behind it are still read";
  const SettingsReport& report = settings_report();
  EXPECT_TRUE(report.file_found);
  // A bad value is a note, not an error; the error text is for a file that could not be read as a
  // whole.
  EXPECT_TRUE(report.error.empty());
  // This stops the test on a wrong count, since the lines below index the first note.
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].key, c.key);
  // A line of more than 60 characters is shown up to the equals sign and 40 characters of its
  // value. For the huge baud rate the sign is at index 4, so 45 characters remain: "Baud=" and 40
  // sevens, then the dots.
  const std::string shown = c.line.size() > 60 ? c.line.substr(0, c.line.find('=') + 41) + "..." : c.line;
  // For the first row this reads "Baud=abc in <path> is not a number; using 57600".
  EXPECT_EQ(report.notes[0].text, shown + " in " + path_ + " " + c.problem + "; using " + c.used);

  settings_save(session_);
  const std::string saved = Read();
  // The line end is part of the search, so a line that was kept but had text added behind it does
  // not pass.
  EXPECT_NE(saved.find(c.line + "\n"), std::string::npos) << saved;
  // The value used instead must not slip into the file, for example as an added Baud=57600.
  EXPECT_EQ(saved.find(std::string(c.key) + "=" + c.used), std::string::npos) << saved;
}

// Far more digits than any integer type holds, so the range check cannot rely on converting first
// and comparing afterwards. The length also makes the note shorten the line.
const std::string kHugeBaud(100000, '7');

// Text behind the digits spoils the whole number, so 9600baud is not read as 9600, and an empty
// value is no number either. The ranges include both ends: parity 5 is the first value above 0 to
// 4. Rows for Baud expect the 57600 set in the test, the others the session's defaults.
INSTANTIATE_TEST_SUITE_P(
    Values, UnreadableValueTest,
    ::testing::Values(
        UnreadableCase{"BaudText", "Baud=abc", "Baud", "is not a number", "57600"},
        UnreadableCase{"BaudWithUnit", "Baud=9600baud", "Baud", "is not a number", "57600"},
        UnreadableCase{"BaudZero", "Baud=0", "Baud", "is out of range (1 to 2147483647)", "57600"},
        UnreadableCase{"BaudNegative", "Baud=-9600", "Baud", "is out of range (1 to 2147483647)", "57600"},
        UnreadableCase{"BaudHuge", "Baud=" + kHugeBaud, "Baud", "is out of range (1 to 2147483647)", "57600"},
        UnreadableCase{"ParityName", "Parity=odd", "Parity", "is not a number", "2"},
        UnreadableCase{"ParityNegative", "Parity=-1", "Parity", "is out of range (0 to 4)", "2"},
        UnreadableCase{"ParityTooHigh", "Parity=5", "Parity", "is out of range (0 to 4)", "2"},
        UnreadableCase{"PortPath", "Port=/dev/pts/3", "Port", "is not a number", "1"},
        UnreadableCase{"PortZero", "Port=0", "Port", "is out of range (1 to 255)", "1"},
        UnreadableCase{"PortEmpty", "Port=", "Port", "is not a number", "1"},
        UnreadableCase{"WarningLevelNegative", "WarningLevel=-1", "WarningLevel", "is out of range (0 to 4294967295)",
                       "0"}),
    [](const auto& info) { return std::string(info.param.label); });

// Port, Baud and Parity all have a line already, so the save has nothing to add, and since none of
// them changed in the session it has nothing to rewrite.
TEST_F(SettingsTest, AllUnreadableValuesSurviveSavingByteForByte) {
  const std::string before = "[Config]\r\nPort=/dev/pts/3\r\nBaud=abc\r\nParity=odd\r\nWarningLevel=x\r\n";
  Write(before);
  settings_load(session_);
  EXPECT_EQ(settings_report().notes.size(), 4u);
  settings_save(session_);
  EXPECT_EQ(Read(), before);
}

// The text functions are the file functions without the file: the same
// session after a load, the same notes, and the same bytes after a save
// that follows it with a changed line setting.
class SettingsTextTest : public SettingsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SettingsTextTest, LoadsAndSavesAsTheFileFunctionsDo) {
  const std::string content = GetParam();
  Write(content);
  settings_load(session_);
  // Taken as a copy because settings_load_text below fills the report anew, and both reports are
  // compared afterwards.
  const SettingsReport from_file = settings_report();
  // Changed after the load in both sessions, so each save has a line to write and the two results
  // can be compared byte for byte.
  session_.line.baud = 4800;
  settings_save(session_);
  const std::string saved_file = Read();

  // A fresh session, so no value from the file load can hide a key the text load misses.
  Session session;
  settings_load_text(session, content);
  const SettingsReport& from_text = settings_report();
  EXPECT_EQ(session.line.port, session_.line.port);
  EXPECT_EQ(session.line.parity, session_.line.parity);
  EXPECT_EQ(session.line.device, session_.line.device);
  EXPECT_EQ(session.warning_level, session_.warning_level);
  EXPECT_EQ(session.transfer_format2, session_.transfer_format2);
  EXPECT_EQ(session.chunk_mask, session_.chunk_mask);
  // Text that is handed in counts as a found file, even when it is empty.
  EXPECT_TRUE(from_text.file_found);
  EXPECT_EQ(from_text.keys_used, from_file.keys_used);
  ASSERT_EQ(from_text.notes.size(), from_file.notes.size());
  // The notes name the file, so equal texts mean that the text load uses the current settings path
  // in them too.
  for (std::size_t i = 0; i < from_file.notes.size(); ++i) EXPECT_EQ(from_text.notes[i].text, from_file.notes[i].text);
  session.line.baud = 4800;
  // The original text is passed again, because the save edits that text and the session does not
  // hold the lines it must keep.
  EXPECT_EQ(settings_save_text(session, content), saved_file);
}

// The contents cover an empty file, a plain one, one without the section or a final line end, one
// with mixed spelling and a bad value, and one with a repeated section. In the last, Baud=abc
// gives way to the 4800 set in the test, while the unreadable port stays.
INSTANTIATE_TEST_SUITE_P(Contents, SettingsTextTest,
                         ::testing::Values("", "[Config]\nBaud=9600\n", "[Other]\r\nKey=1",
                                           "[config]\r\nPORT=3\r\nParity=odd\r\nDevice=/dev/ttyUSB0\r\n"
                                           "ChunkMask=1FE0100,\r\n[Tail]\r\nBaud=1",
                                           "[Config]\nPort=/dev/pts/3\nBaud=abc\n[Config]\nParity=1\n"));

// How to put something other than a regular file at the settings path, and how the error must
// describe it.
struct SpecialFileCase {
  const char* label;
  void (*make)(const std::string& path);
  const char* reason;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const SpecialFileCase& c, std::ostream* os) { *os << c.label; }

void make_folder(const std::string& path) { std::filesystem::create_directory(path); }
// ASSERT_EQ returns from the function it stands in, which is why this helper has to return void.
void make_fifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }

class SettingsSpecialFileTest : public SettingsTest, public ::testing::WithParamInterface<SpecialFileCase> {};

// Reading a folder used to throw out of the stream library, and a FIFO held
// the program until somebody wrote to it.
TEST_P(SettingsSpecialFileTest, IsNeitherReadNorWritten) {
  GetParam().make(path_);
  // Noted before the load and the save, to show afterwards that neither replaced the folder or
  // FIFO with a regular file.
  const std::filesystem::file_type kind = std::filesystem::status(path_).type();
  // Not the default, so a load that reset the session on failure would be noticed.
  session_.line.baud = 9600;
  // Load and save both return 1 here too; only the report tells the caller that the file was
  // refused.
  EXPECT_EQ(settings_load(session_), 1);
  EXPECT_EQ(session_.line.baud, 9600);
  EXPECT_EQ(settings_report().error, "The settings file " + path_ + " " + GetParam().reason + ".");
  EXPECT_EQ(settings_save(session_), 1);
  EXPECT_EQ(std::filesystem::status(path_).type(), kind) << "nothing was put in its place";
  EXPECT_EQ(std::filesystem::directory_iterator(folder_.path())->path(), path_) << "and nothing beside it";
}

INSTANTIATE_TEST_SUITE_P(Kinds, SettingsSpecialFileTest,
                         ::testing::Values(SpecialFileCase{"Folder", make_folder, "is a folder, not a file"},
                                           SpecialFileCase{"Fifo", make_fifo, "is a FIFO, not a file"}),
                         [](const auto& info) { return std::string(info.param.label); });

// A file that is not there leaves the error empty, unlike a folder or FIFO in its place. A section
// without keys is enough to count as found.
TEST_F(SettingsTest, AMissingFileIsReportedAsNotFound) {
  settings_load(session_);
  EXPECT_FALSE(settings_report().file_found);
  EXPECT_TRUE(settings_report().error.empty());
  Write("[Config]\n");
  settings_load(session_);
  EXPECT_TRUE(settings_report().file_found);
}

// The port is changed to 3 so that a save would add lines to the file. Ending with kLeave must
// still return true and keep every byte, while shutdown_session writes the settings back.
TEST_F(SettingsTest, LeavingTheSessionWithoutSavingWritesNothing) {
  Write("[Config]\nBaud=abc\n");
  start_session(session_);
  session_.line.port = 3;
  EXPECT_TRUE(end_session(session_, SettingsOnClose::kLeave));
  EXPECT_EQ(Read(), "[Config]\nBaud=abc\n");
}

}  // namespace
