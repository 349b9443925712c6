// The table of `stbupgrade ports`, from a table of ports as discovery gives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/port_listing.h"

namespace {

std::string FakeAdapter(const std::string& path) { return "adapter of " + path; }

TEST(PortListing, OneAlignedLinePerPortWithIdsSerialAndDescription) {
  const std::vector<SerialPortInfo> ports = {
      {"/dev/ttyS0", "ttyS0", "", "", "", std::nullopt},
      {"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "FT232R USB UART", "A50285BI", UsbIds{0x0403, 0x6001}},
      {"/dev/ttyACM10", "", "Silicon Labs", "CP2102", "", UsbIds{0x10C4, 0xEA60}},
  };
  EXPECT_EQ(port_listing_text(ports, FakeAdapter),
            "port           usb id     serial    description             adapter\n"
            "/dev/ttyS0     -          -         ttyS0                   adapter of /dev/ttyS0\n"
            "/dev/ttyUSB0   0403:6001  A50285BI  FT232R USB UART (FTDI)  adapter of /dev/ttyUSB0\n"
            "/dev/ttyACM10  10c4:ea60  -         Silicon Labs CP2102     adapter of /dev/ttyACM10\n");
}

TEST(PortListing, MakerAndProductOnlyWhereTheDescriptionLacksThem) {
  struct Case {
    SerialPortInfo port;
    const char* description;
  };
  const Case cases[] = {
      {{"/dev/a", "FT232R USB UART", "FTDI", "FT232R USB UART", "", std::nullopt}, "FT232R USB UART (FTDI)"},
      {{"/dev/a", "FTDI FT232R USB UART", "FTDI", "FT232R USB UART", "", std::nullopt}, "FTDI FT232R USB UART"},
      {{"/dev/a", "Adapter", "", "", "", std::nullopt}, "Adapter"},
      {{"/dev/a", "", "", "", "", std::nullopt}, "-"},
  };
  for (const Case& c : cases) {
    const std::string text = port_listing_text({c.port}, FakeAdapter);
    const std::string line = text.substr(text.find('\n') + 1);
    EXPECT_NE(line.find(std::string("  ") + c.description + "  "), std::string::npos) << text;
  }
}

TEST(PortListing, NoPortsIsASentence) {
  EXPECT_EQ(port_listing_text({}, FakeAdapter), "No serial ports found.\n");
}

}  // namespace
