// The Win32 port's typed failures: a port that is not there and a file that
// is no port. A port that opens is tried end to end by wine_test.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "link/com_port.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(ComPortWin32, NamesEveryPortInTheFormThatOpensIt) {
  EXPECT_EQ(com_port_device_name(1), "\\\\.\\COM1");
  EXPECT_EQ(com_port_device_name(12), "\\\\.\\COM12");
  EXPECT_EQ(com_port_device_name(255), "\\\\.\\COM255");
}

TEST(ComPortWin32, AMissingPortIsSaidToBeMissing) {
  // A bare name, one that already carries the device prefix and one in lower case must all end in
  // the same typed failure, with the system's own code kept beside it. The machine running this
  // must have no COM42 or COM199.
  for (const char* name : {"COM199", "\\\\.\\COM199", "com42"}) {
    SCOPED_TRACE(name);
    CComPort port;
    EXPECT_FALSE(port.OpenPath(name, 115200, kParityNone, 1));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.LastOpenFailure().error, PortOpenError::kCannotOpen);
    EXPECT_EQ(port.LastOpenFailure().system_error, static_cast<int>(ERROR_FILE_NOT_FOUND));
  }
}

TEST(ComPortWin32, AFileIsNoSerialPortAndIsLeftAsItWas) {
  TempFolder folder("com-port");
  const std::string file = folder.File("not-a-port.bin");
  // The temporary stream closes at the end of this statement, so the file is complete and unlocked
  // before OpenPath tries it.
  std::ofstream(file, std::ios::binary) << "data";
  CComPort port;
  EXPECT_FALSE(port.OpenPath(file, 115200, kParityNone, 1));
  EXPECT_EQ(port.LastOpenFailure().error, PortOpenError::kNotSerial);
  std::ifstream in(file, std::ios::binary);
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(contents, "data");
}

TEST(ComPortWin32, AClosedPortReadsAndWritesNothing) {
  CComPort port;
  std::uint8_t byte = 0x55;
  EXPECT_EQ(port.Write(&byte, 1), 0);
  EXPECT_EQ(port.Read(&byte, 1), 0);
  EXPECT_EQ(port.BytesWaiting(), 0);
  EXPECT_TRUE(port.Close());
}

}  // namespace
