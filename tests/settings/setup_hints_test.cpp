// The advice both front ends give when the port or the file stands in the
// way: worded from typed facts, and tried against real devices, files and
// folders (a terminal held by another opener, a device node the ordinary
// user may not open).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "app/shared/setup_hints.h"
#include "link/com_port.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace {

// Checks the advice in two ways: its wording from hand-built facts, and its fit to real devices,
// files and folders. The table rows pair facts with text fragments, and the parameterized tests
// search the produced advice for those fragments, so the words around them may change freely. The
// real-port tests open a path through open_failure, gather facts about that same path and pass
// both to port_problem_hint. The path must therefore still exist when the facts are gathered,
// which is why a Terminal lives until its test ends.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- the wording, from facts ----

DeviceFacts device(unsigned mode, const char* owner, const char* group) {
  // The mode passed in holds permission bits only. The file type comes from the kind, so 0660 on a
  // character device is expected to read crw-rw----.
  DeviceFacts facts;
  facts.kind = DeviceKind::kCharacterDevice;
  facts.mode = mode;
  facts.owner = owner;
  facts.group = group;
  return facts;
}

DeviceFacts of_kind(DeviceKind kind) {
  // Mode, owner and group keep their defaults, because the rows built this way expect advice that
  // names only the kind of thing found.
  DeviceFacts facts;
  facts.kind = kind;
  return facts;
}

// The rows are filled by position, so a member added or moved here shifts the meaning of every row
// in kHintCases.
struct HintCase {
  const char* label;
  FrontEnd front_end;
  PortOpenFailure failure;
  DeviceFacts facts;
  std::vector<std::string> parts;  // each in the advice
  std::vector<std::string> absent;  // none of these
};

// GoogleTest finds this overload through the argument's namespace and prints the label for a
// failing row; without it the parameter would be dumped as raw bytes.
[[maybe_unused]] void PrintTo(const HintCase& c, std::ostream* out) { *out << c.label; }

// Most rows expect this full path in the advice, but the udev rule rows expect only its last
// component, as in KERNEL=="ttyUSB0".
const char kDevice[] = "/dev/ttyUSB0";

// For the same open error the group's bits and name decide the advice. With 0660 the group dialout
// already has rw, so joining it is enough and chmod must not appear; with 0600 the group tty has
// nothing, so chmod g+rw is expected as well. The absent lists also keep one front end's
// instructions out of the other: no command name in the wizard, no Connect page on the command
// line.
const HintCase kHintCases[] = {
    {"GroupMayUseIt", FrontEnd::kCommandLine, {PortOpenError::kCannotOpen, EACCES, 0}, device(0660, "root", "dialout"),
     {"Permission denied: /dev/ttyUSB0 is crw-rw---- root:dialout.", "join that group: sudo usermod -aG dialout $USER, then log in again."},
     {"chmod"}},
    {"OnlyTheOwnerMayUseIt", FrontEnd::kWizard, {PortOpenError::kCannotOpen, EACCES, 0}, device(0600, "root", "tty"),
     {"/dev/ttyUSB0 is crw------- root:tty.", "Only root may use it", "sudo chmod g+rw /dev/ttyUSB0",
      "sudo usermod -aG tty $USER, then log in again"},
     {}},
    // Joining root's group would hand out root's rights: a group of the device's own instead.
    {"RootsGroupMayUseIt", FrontEnd::kCommandLine, {PortOpenError::kCannotOpen, EACCES, 0}, device(0660, "root", "root"),
     {"crw-rw---- root:root.", "KERNEL==\"ttyUSB0\", GROUP=\"dialout\", MODE=\"0660\"", "udevadm", "administers"},
     {"usermod -aG root", "Members of the group root"}},
    {"OnlyRootAndRootsGroup", FrontEnd::kWizard, {PortOpenError::kCannotOpen, EACCES, 0}, device(0600, "root", "root"),
     {"crw------- root:root.", "GROUP=\"dialout\"", "administers"}, {"usermod -aG root", "chmod g+rw"}},
    {"MissingOnTheCommandLine", FrontEnd::kCommandLine, {PortOpenError::kCannotOpen, ENOENT, 0}, of_kind(DeviceKind::kMissing),
     {"No such device: /dev/ttyUSB0 does not exist.", "stbupgrade ports"}, {"Connect page"}},
    {"MissingInTheWizard", FrontEnd::kWizard, {PortOpenError::kCannotOpen, ENOENT, 0}, of_kind(DeviceKind::kMissing),
     {"No such device: /dev/ttyUSB0 does not exist.", "list on the Connect page"}, {"stbupgrade"}},
    {"RegularFile", FrontEnd::kCommandLine, {PortOpenError::kNotSerial, ENOTTY, 0}, of_kind(DeviceKind::kRegularFile),
     {"Not a serial device: /dev/ttyUSB0 is a regular file, not a serial port.", "stbupgrade ports"}, {}},
    {"Folder", FrontEnd::kWizard, {PortOpenError::kNotSerial, ENOTTY, 0}, of_kind(DeviceKind::kFolder),
     {"/dev/ttyUSB0 is a folder, not a serial port.", "Connect page"}, {}},
    {"DeviceThatIsNoTerminal", FrontEnd::kCommandLine, {PortOpenError::kNotSerial, ENOTTY, 0},
     device(0666, "root", "root"), {"/dev/ttyUSB0 is a device, not a serial port."}, {}},
    {"BusyOnTheCommandLine", FrontEnd::kCommandLine, {PortOpenError::kBusy, EWOULDBLOCK, 0}, device(0660, "root", "dialout"),
     {"Port busy: another program holds /dev/ttyUSB0", "fuser -v /dev/ttyUSB0"}, {}},
    {"BusyInTheWizard", FrontEnd::kWizard, {PortOpenError::kBusy, EBUSY, 0}, device(0660, "root", "dialout"),
     {"Port busy: another program holds /dev/ttyUSB0"}, {"fuser"}},
};

// Holds no state; it ties the parameter type to a suite name that TEST_P and the instantiation
// share.
class PortHintTable : public ::testing::TestWithParam<HintCase> {};

TEST_P(PortHintTable, NamesTheDeviceAndWhatToDo) {
  const HintCase& c = GetParam();
  const std::string hint = port_problem_hint(c.front_end, kDevice, c.failure, c.facts);
  // EXPECT rather than ASSERT, so one run reports each fragment that is missing from the advice,
  // not just the first.
  for (const std::string& part : c.parts) EXPECT_TRUE(contains(hint, part)) << part << "\nin: " << hint;
  for (const std::string& part : c.absent) EXPECT_FALSE(contains(hint, part)) << part << "\nin: " << hint;
}

// The label becomes the last part of the test's name, so labels must be unique within the table
// and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Hints, PortHintTable, ::testing::ValuesIn(kHintCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PortHint, NoneWhereTheFailureSaysItAll) {
  // These same facts yield the join-the-group advice when the error is kCannotOpen with EACCES.
  // Here the error alone must suppress it, and the comparison is with an exactly empty string.
  const DeviceFacts facts = device(0660, "root", "dialout");
  EXPECT_EQ(port_problem_hint(FrontEnd::kCommandLine, kDevice, {PortOpenError::kSpeed, 0, 9600}, facts), "");
  EXPECT_EQ(port_problem_hint(FrontEnd::kCommandLine, kDevice, {PortOpenError::kLineSettings, EINVAL, 0}, facts), "");
  EXPECT_EQ(port_problem_hint(FrontEnd::kCommandLine, kDevice, {PortOpenError::kNone, 0, 0}, facts), "");
}

TEST(NoBoxChecklist, NamesCableBoxPowerLineAndWhereTheLineCameFrom) {
  // The source text is expected back word for word inside the parentheses, whether it is a path,
  // as here, or a plain word such as "defaults" below.
  const std::string command_line =
      no_box_checklist(FrontEnd::kCommandLine, kDevice, LineSource{57600, kParityOdd, "/home/ann/Upgrade.ini"});
  for (const char* part : {"No box answered on /dev/ttyUSB0", "cable", "adapter", "powered on only after the command started",
                           "57600 baud, parity odd (source: /home/ann/Upgrade.ini)"}) {
    EXPECT_TRUE(contains(command_line, part)) << part << "\nin: " << command_line;
  }
  // The same checklist for the other front end: only the moment before which the box must stay off
  // is named differently.
  const std::string wizard = no_box_checklist(FrontEnd::kWizard, kDevice, LineSource{115200, kParityEven, "defaults"});
  EXPECT_TRUE(contains(wizard, "powered on only after Connect was pressed")) << wizard;
  EXPECT_TRUE(contains(wizard, "115200 baud, parity even (source: defaults)")) << wizard;
}

TEST(NoBoxChecklist, ParityNamesFollowTheCodes) {
  EXPECT_EQ(parity_name(kParityNone), "none");
  EXPECT_EQ(parity_name(kParityOdd), "odd");
  EXPECT_EQ(parity_name(kParityEven), "even");
  EXPECT_EQ(parity_name(kParityMark), "mark");
  EXPECT_EQ(parity_name(kParitySpace), "space");
  // A code without a name comes back as its decimal digits, so the advice can still show which
  // value was set.
  EXPECT_EQ(parity_name(7), "7");
}

// ---- why the file check refused a file ----

ChunkInfo box_chunk(std::uint32_t id, const char* name) {
  ChunkInfo chunk;
  chunk.id = id;
  // snprintf cuts a name that does not fit and always ends it with a zero byte, so a long name in
  // a table row cannot run past the array.
  std::snprintf(chunk.name, sizeof chunk.name, "%s", name);
  return chunk;
}

// Describes the chunk as the box has it. Rules that compare box and file get the file's side added
// by texts or sizes.
FileRefusal at_chunk(RefusalRule rule, int index, std::uint32_t id, const char* name) {
  FileRefusal refusal;
  refusal.rule = rule;
  refusal.path = "/tmp/fw.bin";
  refusal.chunk_index = index;
  refusal.chunk = box_chunk(id, name);
  return refusal;
}

// Takes the refusal by value and returns the changed copy, so the builders can be nested inside a
// table row, as in texts(at_chunk(...), ...).
FileRefusal texts(FileRefusal refusal, const char* box, const char* file) {
  refusal.box_text = box;
  refusal.file_text = file;
  return refusal;
}

// The length is what the chunk takes in the file and the span is the room in the box. The Size row
// uses 0x8010 against 0x8000, which is 16 bytes too many.
FileRefusal sizes(FileRefusal refusal, std::uint32_t file_length, std::uint32_t span) {
  refusal.file_length = file_length;
  refusal.span = span;
  return refusal;
}

// The reason is the end of a sentence that starts with the path: "is empty" becomes "The firmware
// file /tmp/fw.bin is empty."
FileRefusal of_file(RefusalRule rule, const char* reason) {
  FileRefusal refusal;
  refusal.rule = rule;
  refusal.path = "/tmp/fw.bin";
  refusal.reason = reason;
  return refusal;
}

FileRefusal chain(ChainFault fault, int index, std::uint64_t offset, std::uint32_t id, int chunks = 0) {
  // The reason stays empty because the text for a broken chain is worded from the fault and the
  // numbers set below.
  FileRefusal refusal = of_file(RefusalRule::kChain, "");
  refusal.chain.fault = fault;
  refusal.chain.index = index;
  refusal.chain.offset = offset;
  refusal.chain.id = id;
  refusal.chain.chunks = chunks;
  // Both CRCs are set for every fault, though only the Crc row expects them in its text. They
  // differ, as a mismatch requires.
  refusal.chain.crc = 0x12345678;
  refusal.chain.computed_crc = 0x9ABCDEF0;
  return refusal;
}

// An empty reason means that the refusal must produce no text at all; any other value is a
// fragment to be found in it.
struct ReasonCase {
  const char* label;
  FileRefusal refusal;
  const char* reason;
};

[[maybe_unused]] void PrintTo(const ReasonCase& c, std::ostream* out) { *out << c.label; }

// Ids, sizes and CRCs are expected in hexadecimal but offsets in decimal: 0x48000 is 294912. A
// chunk with an empty name, as in the Size row, is shown by its id alone, without quotes. Two rows
// share kBadId: the id 0xFFFFFFFF must be explained as erased flash, any other bad id as not being
// a chunk id. The Version texts differ at the fifth character, inside the eight that must match.
const ReasonCase kReasons[] = {
    {"Accepted", FileRefusal{}, ""},
    {"Missing", of_file(RefusalRule::kCannotOpen, "does not exist"), "The firmware file /tmp/fw.bin does not exist."},
    {"Folder", of_file(RefusalRule::kNotRegular, "is a folder, not a file"),
     "The firmware file /tmp/fw.bin is a folder, not a file."},
    {"Empty", of_file(RefusalRule::kEmpty, "is empty"), "The firmware file /tmp/fw.bin is empty."},
    {"ChunkMissing", at_chunk(RefusalRule::kChunkMissing, 4, 0x02FD0100, "logo"),
     "Chunk missing: the box's chunk 4 (id 0x02FD0100, \"logo\") is not in the file."},
    {"LastChunkOfADump", at_chunk(RefusalRule::kChunkEndsChain, 4, 0x02FD0100, "logo"),
     "Chunk without length: the box's chunk 4 (id 0x02FD0100, \"logo\") is the file's last chunk and ends the chain "
     "(next offset 0)"},
    {"Name", texts(at_chunk(RefusalRule::kMainCodeName, 1, 0x01FE0100, "maincodeE"), "maincodeE", "maincodeF"),
     "Name: the main code chunk 1 (id 0x01FE0100, \"maincodeE\") is named \"maincodeE\" in the box but \"maincodeF\" in "
     "the file."},
    {"Version",
     texts(at_chunk(RefusalRule::kBootloaderVersion, 0, 0xE3000010, "bootloader"), "SMT05V01000100", "SMT06V01000100"),
     "Version: the bootloader chunk 0 (id 0xE3000010, \"bootloader\") is \"SMT05V01000100\" in the box but "
     "\"SMT06V01000100\" in the file; the first 8 characters must match."},
    {"Size", sizes(at_chunk(RefusalRule::kChunkSize, 2, 0x08F70100, ""), 0x8010, 0x8000),
     "Size: chunk 2 (id 0x08F70100) takes 0x00008010 bytes in the file, but the box has room for 0x00008000."},
    {"Crc", chain(ChainFault::kCrcMismatch, 3, 0x48000, 0x03FC0100),
     "CRC: chunk 3 (id 0x03FC0100) at offset 294912 carries CRC 0x12345678 but its data has CRC 0x9ABCDEF0"},
    {"TooShort", chain(ChainFault::kTooShort, 0, 0, 0), "the file is shorter than one chunk header"},
    {"BadId", chain(ChainFault::kBadId, 2, 0x44000, 0x12345678),
     "chunk 2 (id 0x12345678) at offset 278528 has an id that is not a chunk id"},
    {"ErasedFlashBehindTheLastChunk", chain(ChainFault::kBadId, 6, 0x52000, 0xFFFFFFFF),
     "chunk 6 at offset 335872 is erased flash (all 0xFF): no chunk before it ends the chain, as in a dump of a box's "
     "flash"},
    {"Bounds", chain(ChainFault::kBadBounds, 0, 0, 0x78787878), "has a next offset or a length out of bounds"},
    {"Truncated", chain(ChainFault::kTruncated, 5, 0x50000, 0x04FB0100), "has data running past the end of the file"},
    {"NoEnd", chain(ChainFault::kNoEnd, 6, 0x80000, 0, 6),
     "the file ends after 6 chunk(s) without a chunk that ends the chain"},
};

class RefusalReasonTable : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(RefusalReasonTable, NamesTheChunkAndTheRule) {
  const ReasonCase& c = GetParam();
  const std::string reason = file_refusal_reason(c.refusal);
  // An empty fragment is found in any string, so the Accepted row needs this comparison for
  // equality to test anything.
  if (*c.reason == '\0') {
    EXPECT_EQ(reason, "");
  } else {
    EXPECT_TRUE(contains(reason, c.reason)) << c.reason << "\nin: " << reason;
  }
  // The common opening is checked here once for all chain faults, which lets their rows list only
  // the part that differs.
  if (c.refusal.rule == RefusalRule::kChain) {
    EXPECT_TRUE(contains(reason, "Not a firmware file: /tmp/fw.bin is not a sound chunk chain: ")) << reason;
  }
}

// The prefix Hints can be used again because GoogleTest requires it to be unique only within one
// suite.
INSTANTIATE_TEST_SUITE_P(Hints, RefusalReasonTable, ::testing::ValuesIn(kReasons),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- the facts, from the file system ----

class FolderTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_.File(name); }

  // GoogleTest builds a new fixture object for each test, so no test sees files left by another;
  // the folder goes when the fixture is destroyed.
  TempFolder folder_{"stb-hints"};
};

using DeviceFactsTest = FolderTest;

TEST_F(DeviceFactsTest, KindModeOwnerAndGroupAsStatGivesThem) {
  const std::string file = Path("firmware.bin");
  // The temporary stream is destroyed at the end of this statement, so the byte is written and the
  // file closed before its facts are read.
  std::ofstream(file) << "x";
  // An explicit chmod makes the mode independent of the umask: 0640 must read -rw-r-----.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  const DeviceFacts regular = gather_device_facts(file);
  EXPECT_EQ(regular.kind, DeviceKind::kRegularFile);
  EXPECT_EQ(device_mode_text(regular), "-rw-r-----");
  // The names depend on who runs the test, so only their presence can be checked; /dev/null below
  // has a known owner.
  EXPECT_FALSE(regular.owner.empty());
  EXPECT_FALSE(regular.group.empty());

  const DeviceFacts null_device = gather_device_facts("/dev/null");
  EXPECT_EQ(null_device.kind, DeviceKind::kCharacterDevice);
  EXPECT_EQ(device_mode_text(null_device), "crw-rw-rw-");
  EXPECT_EQ(null_device.owner, "root");

  EXPECT_EQ(gather_device_facts(folder_.path().string()).kind, DeviceKind::kFolder);
  EXPECT_EQ(gather_device_facts(Path("none")).kind, DeviceKind::kMissing);
}

// ---- real ports: the typed failure of the open, then the advice ----

// A pseudo-terminal's device node, whose master end stays open for the test.
class Terminal {
 public:
  Terminal() {
    char name[256] = {};
    // If openpty fails, the path stays empty and the descriptors stay -1. A constructor cannot use
    // ASSERT, so each test checks the path before it goes on.
    if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) path_ = name;
  }
  ~Terminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  // A copy would close the same two descriptors a second time.
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

PortOpenFailure open_failure(const std::string& path) {
  CComPort port;
  // A successful open yields a default failure, so the caller's comparison with the expected error
  // also catches a port that opened unexpectedly. Otherwise the failure is copied out before the
  // port goes out of scope.
  if (port.OpenPath(path, 115200, kParityEven, 1)) return PortOpenFailure{};
  return port.LastOpenFailure();
}

using RealPortTest = FolderTest;

TEST_F(RealPortTest, ATerminalHeldByAnotherOpenerIsBusy) {
  Terminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK
  // keeps the open from waiting for a carrier.
  const int holder = open(terminal.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  // An flock lock belongs to one open of the file, so a second open in this same process conflicts
  // with it just as one from another program would.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const PortOpenFailure failure = open_failure(terminal.path());
  // Closing releases the lock, so it must come after the attempt to open the port.
  close(holder);
  EXPECT_EQ(failure.error, PortOpenError::kBusy);
  const std::string hint =
      port_problem_hint(FrontEnd::kCommandLine, terminal.path(), failure, gather_device_facts(terminal.path()));
  EXPECT_TRUE(contains(hint, "Port busy: another program holds " + terminal.path())) << hint;
}

struct NotAPortCase {
  const char* label;
  // A function rather than a fixed path, because the test's folder has a random name that is known
  // only once the fixture exists.
  std::string (*make)(const std::string& folder);
  PortOpenError error;
  const char* hint_part;  // after the path
};

[[maybe_unused]] void PrintTo(const NotAPortCase& c, std::ostream* out) { *out << c.label; }

// Only names the path and creates nothing, so the open must find it missing.
std::string missing_path(const std::string& folder) { return folder + "/ttyUSB9"; }
std::string regular_file(const std::string& folder) {
  const std::string path = folder + "/flash.bin";
  // Some content is needed: with an empty file, the later size comparison could not show a
  // truncation.
  std::ofstream(path) << "not a port";
  return path;
}
std::string null_device(const std::string&) { return "/dev/null"; }
std::string a_folder(const std::string& folder) { return folder; }

const NotAPortCase kNotAPortCases[] = {
    {"Missing", missing_path, PortOpenError::kCannotOpen, " does not exist. Run 'stbupgrade ports'"},
    {"RegularFile", regular_file, PortOpenError::kNotSerial, " is a regular file, not a serial port."},
    {"DevNull", null_device, PortOpenError::kNotSerial, " is a device, not a serial port."},
    {"Folder", a_folder, PortOpenError::kNotSerial, " is a folder, not a serial port."},
};

// FolderTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class NotAPortTest : public FolderTest, public ::testing::WithParamInterface<NotAPortCase> {};

TEST_P(NotAPortTest, IsRefusedWithoutBeingChangedAndNamed) {
  const std::string path = GetParam().make(folder_.path().string());
  // file_size throws for a missing path and for a folder, so only a regular file is measured and
  // the other rows use 0.
  const auto size_before = std::filesystem::is_regular_file(path) ? std::filesystem::file_size(path) : 0;
  const PortOpenFailure failure = open_failure(path);
  EXPECT_EQ(failure.error, GetParam().error);
  const std::string hint = port_problem_hint(FrontEnd::kCommandLine, path, failure, gather_device_facts(path));
  EXPECT_TRUE(contains(hint, path + GetParam().hint_part)) << hint;
  if (std::filesystem::is_regular_file(path)) {
    EXPECT_EQ(std::filesystem::file_size(path), size_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Hints, NotAPortTest, ::testing::ValuesIn(kNotAPortCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The open runs as the ordinary user in a child; its typed failure comes
// back through the pipe as "error errno".
TEST(UnprivilegedPort, ADeviceOnlyItsOwnerMayOpenNamesModeOwnerAndWhatToDo) {
  // Only root can give the node to root and then run the open as somebody else.
  if (!running_as_root()) GTEST_SKIP() << "needs root to make a device node the ordinary user may not open";
  Terminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  ASSERT_EQ(chown(terminal.path().c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(terminal.path().c_str(), 0600), 0);

  // The body runs in a forked child, whose changes to variables never reach this process, so both
  // numbers travel back as text.
  const std::string reply = run_unprivileged([&] {
    const PortOpenFailure failure = open_failure(terminal.path());
    return std::to_string(static_cast<int>(failure.error)) + " " + std::to_string(failure.system_error);
  });
  std::istringstream fields(reply);
  int error = -1;
  PortOpenFailure failure;
  // If the child sends a message such as "could not drop privileges" instead, reading a number
  // fails and the assertion prints that message.
  ASSERT_TRUE(fields >> error >> failure.system_error) << reply;
  failure.error = static_cast<PortOpenError>(error);
  EXPECT_EQ(failure.error, PortOpenError::kCannotOpen);
  EXPECT_EQ(failure.system_error, EACCES);

  // Gathered in the parent, still as root, after the child has finished; the Terminal keeps the
  // node in place.
  const DeviceFacts facts = gather_device_facts(terminal.path());
  const std::string hint = port_problem_hint(FrontEnd::kCommandLine, terminal.path(), failure, facts);
  // The group's name is taken from the facts, while the owner is expected literally as root.
  EXPECT_TRUE(contains(hint, "Permission denied: " + terminal.path() + " is crw------- root:" + facts.group + "."))
      << hint;
  // Owned by root:root: never the advice to join root's group.
  EXPECT_TRUE(contains(hint, "GROUP=")) << hint;
  // The trailing space ends the name, so advice to join a group whose name merely starts the same
  // way would not match.
  EXPECT_FALSE(contains(hint, "usermod -aG " + facts.group + " ")) << hint;
}

}  // namespace
