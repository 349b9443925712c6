// The dump target rules on Windows paths: what is refused, and a file
// replaced in one step with nothing left beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "session/dump_output.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Binary mode matters here: a text stream on Windows changes line ends and stops at 0x1A, and the
// flash data below holds both. A file that cannot be opened reads as an empty string.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream lives for this one statement, so the text is on disk
// and the handle is closed when the call returns.
void write_all(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts folders as well as files and does not look inside subfolders: after SetUp the answer is
// 3, for old.bin, locked.bin and sub.
std::size_t files_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class DumpTargetWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    write_all(folder_.File("old.bin"), "old contents");
    write_all(folder_.File("locked.bin"), "keep me");
    SetFileAttributesA(folder_.File("locked.bin").c_str(), FILE_ATTRIBUTE_READONLY);
    fs::create_directory(folder_.path() / "sub");
  }
  // DeleteFile fails on a read-only file, so the attribute is cleared before the folder is cleaned
  // up. TearDown runs while folder_ still exists, because the fixture's members are destroyed
  // after it.
  void TearDown() override { SetFileAttributesA(folder_.File("locked.bin").c_str(), FILE_ATTRIBUTE_NORMAL); }

  TempFolder folder_{"dump-target"};
};

TEST_F(DumpTargetWin32, DecidesByTheRulesForEachKindOfName) {
  struct Case {
    std::string name;
    bool ok;
    DumpTargetKind kind;
    std::string problem;  // a part of the refusal
  };
  const std::string dir = folder_.path().string();
  const Case cases[] = {
      {dir + "\\new.bin", true, DumpTargetKind::kNewFile, ""},
      {dir + "/new.bin", true, DumpTargetKind::kNewFile, ""},
      {dir + "\\old.bin", true, DumpTargetKind::kReplaceFile, ""},
      {dir + "\\locked.bin", false, DumpTargetKind::kReplaceFile, "read-only"},
      {dir + "\\sub", false, DumpTargetKind::kNewFile, "is a folder"},
      {dir + "\\sub\\", false, DumpTargetKind::kNewFile, "names a folder"},
      {dir + "\\missing\\new.bin", false, DumpTargetKind::kNewFile, "does not exist"},
      {"NUL", false, DumpTargetKind::kNewFile, "is a device"},
      {dir + "\\nul.bin", false, DumpTargetKind::kNewFile, "is a device"},
      {"COM3", false, DumpTargetKind::kNewFile, "is a device"},
      {"\\\\.\\COM12", false, DumpTargetKind::kNewFile, "is a device"},
      {"", false, DumpTargetKind::kNewFile, "No file named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DumpTarget target = check_dump_target(c.name);
    EXPECT_EQ(target.ok(), c.ok) << target.problem;
    // The kind is compared for accepted targets only; in a refused row that column is not checked,
    // and the part of the refusal text is what tells the cases apart.
    if (c.ok) {
      EXPECT_EQ(target.kind, c.kind);
    }
    if (!c.problem.empty()) {
      EXPECT_TRUE(contains(target.problem, c.problem)) << target.problem;
    }
  }
  // A name like a device's in a longer word is a file.
  EXPECT_TRUE(check_dump_target(dir + "\\console.bin").ok());
  // The reserved device names of this form end at COM9, so COM10.bin is an ordinary file although
  // it begins with COM1.
  EXPECT_TRUE(check_dump_target(dir + "\\COM10.bin").ok());
}

TEST_F(DumpTargetWin32, ReplacesAnExistingFileOnlyAtCommit) {
  const std::string target = folder_.File("old.bin");
  // The length 5 is given because the literal holds a zero byte, where a plain C string would end.
  // Of the 70005 bytes 70001 are line feeds, so a text-mode write would add a carriage return to
  // each and give 140006 bytes.
  const std::string flash = std::string("\x0A\x0D\x00\xFF\x1A", 5) + std::string(70000, '\x0A');
  {
    // The block ends the output's life before the checks below, so they see what is left once its
    // destructor has run as well as Commit.
    DumpOutput output;
    ASSERT_TRUE(output.Open(target)) << output.problem();
    ASSERT_TRUE(output.Write(reinterpret_cast<const std::uint8_t*>(flash.data()), flash.size()));
    EXPECT_EQ(read_all(target), "old contents") << "the old file stays until the dump is complete";
    ASSERT_TRUE(output.Commit()) << output.problem();
  }
  EXPECT_EQ(read_all(target), flash) << "binary, byte for byte: no line ends added";
  EXPECT_EQ(files_in(folder_.path()), 3u) << "nothing left beside the target";
}

TEST_F(DumpTargetWin32, AnOutputNotCommittedLeavesNoTrace) {
  const std::string target = folder_.File("old.bin");
  {
    // Leaving this block without Commit is the case under test: the seven bytes were accepted by
    // Write, yet the old contents must still be there afterwards.
    DumpOutput output;
    ASSERT_TRUE(output.Open(target));
    ASSERT_TRUE(output.Write(reinterpret_cast<const std::uint8_t*>("partial"), 7));
  }
  EXPECT_EQ(read_all(target), "old contents");
  {
    // The same for a name that did not exist: opening it must not leave an empty file behind, even
    // when nothing was written.
    DumpOutput output;
    ASSERT_TRUE(output.Open(folder_.File("fresh.bin")));
  }
  EXPECT_FALSE(fs::exists(folder_.File("fresh.bin")));
  EXPECT_EQ(files_in(folder_.path()), 3u);
}

TEST_F(DumpTargetWin32, ARefusedTargetIsLeftAsItWas) {
  DumpOutput output;
  // The refusal comes at Open, before any byte is written, and gives the same reason as
  // check_dump_target does for this file.
  EXPECT_FALSE(output.Open(folder_.File("locked.bin")));
  EXPECT_TRUE(contains(output.problem(), "read-only")) << output.problem();
  EXPECT_EQ(read_all(folder_.File("locked.bin")), "keep me");
}

}  // namespace
