// Upgrade.ini as Windows editors write it (CRLF) read and saved on Windows.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/shared/settings.h"
#include "session/session.h"
#include "tests/support/temp_folder.h"

namespace {

class SettingsFileWin32 : public ::testing::Test {
 protected:
  // The settings path is state shared by the whole process and no part of Session, so each test
  // points it at its own file, and TearDown takes that path out again before the folder goes.
  void SetUp() override { settings_set_path(path_); }
  void TearDown() override { settings_set_path(""); }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  TempFolder folder_{"settings-win32"};
  // Built from folder_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  std::string path_ = folder_.File("Upgrade.ini");
  Session session_;
};

TEST_F(SettingsFileWin32, ReadsAFileWithCrlfLineEnds) {
  // Binary mode writes the line ends exactly as spelled; a text stream would turn each \r\n into
  // \r\r\n.
  std::ofstream(path_, std::ios::binary) << "[Config]\r\nPort=12\r\nBaud=57600\r\nParity=0\r\n";
  EXPECT_EQ(settings_load(session_), 1);
  EXPECT_TRUE(settings_report().error.empty()) << settings_report().error;
  EXPECT_EQ(session_.line.port, 12);
  EXPECT_EQ(session_.line.baud, 57600);
  EXPECT_EQ(session_.line.parity, 0);
}

TEST_F(SettingsFileWin32, SavingKeepsTheOtherLines) {
  std::ofstream(path_, std::ios::binary) << "[Config]\r\nPort=3\r\n[Other]\r\nKey=kept\r\n";
  ASSERT_EQ(settings_load(session_), 1);
  session_.line.port = 10;
  ASSERT_EQ(settings_save(session_), 1);
  const std::string saved = Read();
  EXPECT_NE(saved.find("Port=10"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Key=kept"), std::string::npos) << saved;

  // A fresh Session can have the 10 only from the file, whereas session_ already holds it from the
  // assignment above.
  Session reread;
  EXPECT_EQ(settings_load(reread), 1);
  EXPECT_EQ(reread.line.port, 10);
}

}  // namespace
