// The rules for dump targets, run as an ordinary user (the tests run as root,
// whom no permission binds): each kind of target is written as it should be,
// or refused with a reason, and nothing else is ever touched.
#include "session/dump_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace {

// Takes DumpOutput through Open, Write and Commit on real files, links, pipes and devices in a
// temporary folder. Most tests go through dump_as_user, which makes these calls without root's
// rights and sums up the outcome in one string: written, left, or the reason it failed. The tests
// then examine what is on disk: contents, mode, owner and the folder's listing. A regular file
// gets its new contents only with Commit; without that call the old state stays. Refused targets
// share one test, fed by a table of functions that prepare a target and give the message expected
// for it.
const std::string kFlash = "FLASH-CONTENTS";
constexpr uid_t kThirdUser = 12345;  // neither us nor the ordinary user

// A file that cannot be opened reads as an empty string, so comparing the result with a text also
// covers the file's existence.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

struct stat info_of(const std::string& path) {
  // The word struct is needed because a function of the same name hides the type. The braces zero
  // the record, so a path that lstat cannot find has mode 0 and passes for no kind of file.
  struct stat info {};
  // lstat describes a link itself; stat would follow it and report the file behind it.
  lstat(path.c_str(), &info);
  return info;
}

// What the ordinary user's dump made of the target.
std::string dump_as_user(const std::string& name, bool commit = true) {
  // The text returned inside comes back as the result here, so the expectations are checked in the
  // test itself and not under the reduced rights.
  return run_unprivileged([&] {
    DumpOutput output;
    if (!output.Open(name)) return "refused: " + output.problem();
    if (!output.Write(reinterpret_cast<const std::uint8_t*>(kFlash.data()), kFlash.size())) {
      return "write failed: " + output.problem();
    }
    // Leaves after a complete write but without Commit, so the destructor of the output decides
    // what remains of it.
    if (!commit) return std::string("left");
    return output.Commit() ? std::string("written") : "commit failed: " + output.problem();
  });
}

class DumpTargetTest : public ::testing::Test {
 protected:
  // The ordinary user must be able to create files in the folder; otherwise each new file would be
  // refused because of the folder.
  void SetUp() override { hand_to_unprivileged_user(folder_); }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  // A file of the ordinary user.
  std::string UserFile(const std::string& name, const std::string& text, mode_t mode) const {
    const std::string path = Path(name);
    write_text(path, text);
    // Sets the exact mode, which creating the file leaves to the umask. It comes before the file
    // is handed over because only the owner or root may change a mode.
    chmod(path.c_str(), mode);
    hand_to_unprivileged_user(path);
    return path;
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order, so the names are sorted to compare with a fixed
    // list. It also returns names that begin with a dot, so a hidden helper file left behind would
    // be noticed.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder temp_{"dump-target"};
  // Initialised from temp_, which therefore has to be declared before it.
  std::string folder_ = temp_.path().string();
};

using Names = std::vector<std::string>;

TEST_F(DumpTargetTest, ANewFileIsWrittenWhole) {
  EXPECT_EQ(dump_as_user(Path("new.bin")), "written");
  EXPECT_EQ(read_text(Path("new.bin")), kFlash);
  // Nothing but the target may remain, so whatever the output needed on the way has to be gone
  // after Commit.
  EXPECT_EQ(Entries(), Names{"new.bin"});
}

TEST_F(DumpTargetTest, AReplacedFileKeepsItsPermissions) {
  UserFile("old.bin", "old", 0640);
  EXPECT_EQ(dump_as_user(Path("old.bin")), "written");
  EXPECT_EQ(read_text(Path("old.bin")), kFlash);
  // The mask 07777 keeps the permission bits together with the set-user, set-group and sticky
  // bits, and drops the file type.
  EXPECT_EQ(info_of(Path("old.bin")).st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), Names{"old.bin"});
}

// Root may replace anybody's file; the file then stays theirs.
TEST_F(DumpTargetTest, AFileReplacedByRootKeepsItsOwner) {
  // Giving a file to another user takes root's rights. Here the output runs in the test's own
  // process, not through dump_as_user, because root is to be the one who replaces the file.
  if (!running_as_root()) GTEST_SKIP() << "only root can hand a file back";
  const std::string path = UserFile("users.bin", "old", 0640);
  DumpOutput output;
  ASSERT_TRUE(output.Open(path)) << output.problem();
  ASSERT_TRUE(output.Write(reinterpret_cast<const std::uint8_t*>(kFlash.data()), kFlash.size()));
  ASSERT_TRUE(output.Commit()) << output.problem();
  EXPECT_EQ(read_text(path), kFlash);
  EXPECT_EQ(info_of(path).st_uid, kUnprivilegedUser);
  EXPECT_EQ(info_of(path).st_gid, kUnprivilegedGroup);
  EXPECT_EQ(info_of(path).st_mode & 07777, 0640u);
}

TEST_F(DumpTargetTest, AnOutputNotCommittedLeavesNothing) {
  UserFile("old.bin", "old", 0644);
  // Covers both starting points: an existing file must keep its old text, and a new name must not
  // appear in the folder at all.
  EXPECT_EQ(dump_as_user(Path("old.bin"), false), "left");
  EXPECT_EQ(dump_as_user(Path("new.bin"), false), "left");
  EXPECT_EQ(read_text(Path("old.bin")), "old");
  EXPECT_EQ(Entries(), Names{"old.bin"});
}

TEST_F(DumpTargetTest, ALinkIsFollowedAndStaysALink) {
  UserFile("real.bin", "old", 0600);
  // A relative target counts from the folder of the link, not from the current directory, so this
  // also checks that the name is resolved that way.
  ASSERT_EQ(symlink("real.bin", Path("link.bin").c_str()), 0);
  EXPECT_EQ(dump_as_user(Path("link.bin")), "written");
  EXPECT_EQ(read_text(Path("real.bin")), kFlash);
  EXPECT_EQ(info_of(Path("real.bin")).st_mode & 07777, 0600u);
  // Replacing the name that was given would have put a regular file in place of the link and left
  // real.bin with its old text.
  EXPECT_TRUE(S_ISLNK(info_of(Path("link.bin")).st_mode));
  EXPECT_EQ(std::filesystem::read_symlink(Path("link.bin")), "real.bin");
  EXPECT_EQ(Entries(), (Names{"link.bin", "real.bin"}));
}

TEST_F(DumpTargetTest, AFileOfAnotherUserThatWeMayNotWriteIsNotReplaced) {
  // Ours (root's) and read-only, in a folder the ordinary user may write.
  const std::string path = Path("theirs.bin");
  write_text(path, "theirs");
  chmod(path.c_str(), 0444);
  const std::string result = dump_as_user(path);
  // The user owns the folder and could exchange the file by renaming another over it, which needs
  // no right on the file itself. The refusal therefore has to come from a check of the file's own
  // permissions.
  EXPECT_EQ(result, "refused: Not replacing " + path + ": you may not write it (Permission denied).");
  EXPECT_EQ(read_text(path), "theirs");
  EXPECT_EQ(info_of(path).st_uid, getuid());
  EXPECT_EQ(Entries(), Names{"theirs.bin"});
}

TEST_F(DumpTargetTest, ACharacterDeviceIsWrittenInPlace) {
  EXPECT_EQ(dump_as_user("/dev/null"), "written");
  // The device must still be a device afterwards: it is written to, not exchanged for a regular
  // file of that name.
  EXPECT_TRUE(S_ISCHR(info_of("/dev/null").st_mode));
}

TEST_F(DumpTargetTest, AFifoIsWrittenInPlaceWhenSomethingReadsIt) {
  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  hand_to_unprivileged_user(fifo);
  // The reader has to exist before the dump opens the pipe. Without O_NONBLOCK this open would
  // wait for a writer, which comes only after it.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(dump_as_user(fifo), "written");
  // Zero-filled and larger than the 14 bytes of kFlash, so that the received text is terminated.
  char received[64] = {};
  // The bytes stay in the pipe after the writer has closed it, because the read end has been open
  // all along.
  EXPECT_EQ(read(reader, received, sizeof received), static_cast<ssize_t>(kFlash.size()));
  EXPECT_EQ(std::string(received), kFlash);
  close(reader);
  EXPECT_TRUE(S_ISFIFO(info_of(fifo).st_mode));
  EXPECT_EQ(Entries(), Names{"pipe"});
}

TEST_F(DumpTargetTest, StandardOutputCarriesTheDump) {
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const std::string result = run_unprivileged([&] {
    // Puts the pipe in the place of standard output, so that what is written under the name "-"
    // can be read back here.
    dup2(channel[1], STDOUT_FILENO);
    DumpOutput output;
    if (!output.Open("-")) return "refused: " + output.problem();
    output.Write(reinterpret_cast<const std::uint8_t*>(kFlash.data()), kFlash.size());
    return output.Commit() ? std::string("written") : output.problem();
  });
  // A read from an empty pipe waits as long as a write end is open. Closing this one lets the read
  // below return 0 if nothing was written, where it would otherwise hang.
  close(channel[1]);
  EXPECT_EQ(result, "written");
  char received[64] = {};
  EXPECT_EQ(read(channel[0], received, sizeof received), static_cast<ssize_t>(kFlash.size()));
  close(channel[0]);
  EXPECT_EQ(std::string(received), kFlash);
}

// Targets that are refused before anything is opened; the folder stays as it was.
struct RefusedCase {
  const char* label;
  // Sets up the target in the folder and returns the name to dump to. It is a plain function
  // pointer, so the lambdas in the table cannot capture anything and get the folder as an
  // argument.
  std::string (*prepare)(const DumpTargetTest& test, const std::string& folder);
  // Builds the expected reason from the folder, whose path is known only when the test runs.
  std::string (*problem)(const std::string& folder);
};

// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }

class DumpTargetRefusedTest : public DumpTargetTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(DumpTargetRefusedTest, SaysWhyAndTouchesNothing) {
  const std::string name = GetParam().prepare(*this, folder_);
  // Taken after the preparation, so that the links, pipes and folders it made count as the
  // starting state.
  const Names before = Entries();
  EXPECT_EQ(dump_as_user(name), "refused: " + GetParam().problem(folder_));
  EXPECT_EQ(Entries(), before);
}

const RefusedCase kRefusedCases[] = {
    {"EmptyName", [](const DumpTargetTest&, const std::string&) { return std::string(); },
     [](const std::string&) { return std::string("No file named for the dump."); }},
    {"MissingFolder", [](const DumpTargetTest&, const std::string& f) { return f + "/missing/flash.bin"; },
     [](const std::string& f) { return "The folder " + f + "/missing does not exist."; }},
    {"Folder",
     [](const DumpTargetTest&, const std::string& f) {
       std::filesystem::create_directory(f + "/sub");
       return f + "/sub";
     },
     [](const std::string& f) { return f + "/sub is a folder; name a file in it."; }},
    {"LinkIntoAMissingFolder",
     [](const DumpTargetTest&, const std::string& f) {
       (void)symlink("nowhere/flash.bin", (f + "/link.bin").c_str());
       // The name given is the link, but the message has to name the folder it points into,
       // counted from the link's own folder.
       return f + "/link.bin";
     },
     [](const std::string& f) { return "The folder " + f + "/nowhere does not exist."; }},
    {"FifoThatNothingReads",
     [](const DumpTargetTest&, const std::string& f) {
       (void)mkfifo((f + "/pipe").c_str(), 0600);
       // mkfifo asks for 0600, so this opens the pipe to the ordinary user. Without it the missing
       // permission would be the reason for the refusal, not the missing reader.
       chmod((f + "/pipe").c_str(), 0666);
       return f + "/pipe";
     },
     [](const std::string& f) { return "Nothing reads from " + f + "/pipe: start the reading program first."; }},
    {"FolderWeMayNotWrite",
     [](const DumpTargetTest&, const std::string& f) {
       std::filesystem::create_directory(f + "/closed");
       // The folder is made by the test's user and gives others no right to write, so a file with
       // a new name cannot be created in it.
       chmod((f + "/closed").c_str(), 0555);
       return f + "/closed/flash.bin";
     },
     [](const std::string& f) { return "Cannot make files in the folder " + f + "/closed: Permission denied."; }},
};

INSTANTIATE_TEST_SUITE_P(Targets, DumpTargetRefusedTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The FIFO case above is refused only when the output opens: the check
// alone cannot ask for a reader without disturbing one.
TEST_F(DumpTargetTest, OnlyOpeningTellsWhetherAFifoHasAReader) {
  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const DumpTarget target = check_dump_target(fifo);
  EXPECT_TRUE(target.ok()) << target.problem;
  // A pipe falls under the same kind as a device, since both are written in place. The check
  // reports it as usable although nothing reads from it.
  EXPECT_EQ(target.kind, DumpTargetKind::kDevice);
}

// A link planted in a shared folder by a third user must not steer our dump
// onto a file we happen to be able to write.
TEST_F(DumpTargetTest, ALinkOfAnotherUserInASharedFolderIsNotFollowed) {
  if (!running_as_root()) GTEST_SKIP() << "needs a link owned by another user";
  const std::string shared = Path("shared");
  std::filesystem::create_directory(shared);
  // Writable for everybody and with the sticky bit, as /tmp usually is; this is the kind of folder
  // the rule is about.
  chmod(shared.c_str(), 01777);
  // Belongs to the user who runs the dump, so the file's permissions would let the write through.
  // Only the rule about links can stop it.
  const std::string victim = UserFile("victim.bin", "precious", 0600);
  const std::string link = shared + "/flash.bin";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  // lchown changes the owner of the link itself, where chown would follow it and give away the
  // victim file. The link then belongs neither to root nor to the user who dumps.
  ASSERT_EQ(lchown(link.c_str(), kThirdUser, kThirdUser), 0);

  EXPECT_EQ(dump_as_user(link), "refused: " + link + " is a link of another user in a shared folder; not following it.");
  EXPECT_EQ(read_text(victim), "precious");
}

}  // namespace
