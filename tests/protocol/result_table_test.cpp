// The result codes and their texts.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "protocol/protocol.h"

namespace {

// Compares stb_error_text with a table of codes and texts written out here. One test walks the
// whole table and checks the return value, the text with its line end, and the bytes behind the
// terminator. Two more pin a wording and a shared text on their own, so they still hold if the
// table is edited. The last asks for codes outside the table and expects 0 and an unchanged
// buffer. A text changed in the library has to be changed here too.
struct Entry {
  ErrorCode code;
  const char* text;
};

// In table order; the lookup takes the first entry with a code.
const Entry kExpected[] = {
    {0, "Success!"},
    {1, "Generic error!"},
    {2, "Can not connect serial port!"},
    {3, "Send data error!"},
    {4, "Return command not equal to send command!"},
    {5, "Send command error!"},
    {6, "User canceled the operate"},
    {7, "Target not connect or target is error status!"},
    {8, "Time out when read data!"},
    {9, "CRC check error!"},
    {10, "Target return error when oprate!"},
    {11, "Target return is not recognize!"},
    {12, "Overrun retry times"},
    {13, "Burn error!"},
    {14, "Error dump len"},
    {15, "Load sdram ini file error!"},
    {16, "Can not open serial port!"},
    {17, "User canceled the operate"},
    {18, "Open file error!"},
    {19, "Malloc memory error!"},
    {20, "Read file error!"},
    {21, "Dump error!"},
    {22, "Command comtest error!"},
    {23, "Read data error!"},
    {24, "Send packet head error!"},
    {25, "Send Packet data error!"},
    {26, "Send packet data CRC error!"},
    {27, "No Packet receive!"},
    {28, "Receive packet head error!"},
    {29, "Check packet head CRC error!"},
    {30, "Receive packet data error!"},
    {31, "Check packet data CRC error!"},
    {32, "Packet not recognize!"},
    {33, "Command not recognize!"},
    {34, "STB compress transfer data error!"},
    {35, "STB not receive all data!"},
    {36, "File not open!"},
    {37, "Read file data error!"},
    {38, "Write file data error!"},
    {39, "Malloc memory error"},
    {0x10000, "STB check command line parameter error!"},
    {0x10001, "STB set address  overflow!"},
    {0x10002, "STB address not init!"},
    {0x10003, "STB chunk not found!"},
    {0x10004, "STB nothing can burn!"},
    {0x10005, "STB not enough buffer!"},
    {0x10006, "STB not dump all data!"},
    {40, "Send Packet Error!Please Check serial port device"},
    {42, "Command Executed"},
    {43, "The box stopped answering!"},
    {44, "The box stopped answering during the burn: the result is unknown! Do not power off; wait, then run info to "
         "see what the box reports."},
    {45, "The flash differs from the file!"},
};

using TextBuffer = std::array<char, kResultTextSize>;

// Gives each byte a known marker, so that a write anywhere in the buffer shows up in a later
// comparison. The markers in use, '#' and '?', occur in none of the expected texts.
TextBuffer filled(char c) {
  TextBuffer buffer;
  buffer.fill(c);
  return buffer;
}

TEST(ResultTable, EveryCodeGivesItsTextWithLineEnd) {
  for (const Entry& entry : kExpected) {
    SCOPED_TRACE(entry.code);
    TextBuffer buffer = filled('#');
    // Has to stop the test on failure: a buffer left untouched holds only '#' and no NUL, and the
    // string built from it next would read past the end.
    ASSERT_EQ(stb_error_text(entry.code, buffer.data()), 1);
    EXPECT_EQ(std::string(buffer.data()), std::string(entry.text) + "\r\n");
    // Nothing is written past the terminating NUL.
    const std::size_t used = std::strlen(entry.text) + 3;
    // The 3 stands for CR, LF and NUL. "Success!" has 8 characters, so bytes 0 to 10 are in use
    // and the check starts at index 11.
    for (std::size_t i = used; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << "byte " << i;
  }
}

TEST(ResultTable, AddressOverflowKeepsItsDoubleBlank) {
  TextBuffer buffer{};
  ASSERT_EQ(stb_error_text(kStbAddressOverflow, buffer.data()), 1);
  // Spelled out rather than taken from kExpected, so that closing up the two blanks in both tables
  // still fails here.
  EXPECT_STREQ(buffer.data(), "STB set address  overflow!\r\n");
}

TEST(ResultTable, BothCancelCodesShareOneText) {
  TextBuffer six{};
  TextBuffer seventeen{};
  ASSERT_EQ(stb_error_text(kErrCancelled, six.data()), 1);
  ASSERT_EQ(stb_error_text(kErrCancelledAlt, seventeen.data()), 1);
  EXPECT_STREQ(six.data(), seventeen.data());
}

TEST(ResultTable, CodesWithoutEntryLeaveTheBufferAlone) {
  // The code after the tool's last one has no entry.
  const ErrorCode missing[] = {kErrCompressorNotStarted, kLastToolCode + 1, -1, 0x0FFFF, 0x10007, 0x7FFFFFFF,
                               static_cast<ErrorCode>(0x80000000u)};
  // 0xFFFF and 0x10007 lie directly beside the block 0x10000 to 0x10006, so a range check that is
  // off by one would be caught. The negative and the extreme values catch a code used as an index.
  for (ErrorCode code : missing) {
    SCOPED_TRACE(code);
    const TextBuffer before = filled('?');
    TextBuffer buffer = before;
    EXPECT_EQ(stb_error_text(code, buffer.data()), 0);
    // Compares the whole array, so even a lone NUL at the start, meant as an empty text, counts as
    // a change.
    EXPECT_EQ(buffer, before);
  }
}

}  // namespace
