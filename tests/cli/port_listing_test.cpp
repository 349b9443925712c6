// The table of `stbupgrade ports`, from a table of ports as discovery gives them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/port_listing.h"

namespace {

// Echoes the path it is given, so the last column proves which port the listing asked about.
std::string FakeAdapter(const std::string& path) { return "adapter of " + path; }

// A column is as wide as its longest cell plus two spaces: "/dev/ttyACM10" has 13 characters, so
// the usb id column starts at offset 15. The last column gets no padding.
TEST(PortListing, OneAlignedLinePerPortWithIdsSerialAndDescription) {
  const std::vector<SerialPortInfo> ports = {
      {"/dev/ttyS0", "ttyS0", "", "", "", std::nullopt},
      {"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "FT232R USB UART", "A50285BI", UsbIds{0x0403, 0x6001}},
      {"/dev/ttyACM10", "", "Silicon Labs", "CP2102", "", UsbIds{0x10C4, 0xEA60}},
  };
  // Ids print as four lower-case hex digits with leading zeros kept: 0x0403 gives 0403, 0x10C4
  // gives 10c4. Missing ids and an empty serial become "-". The third port has no description, so
  // its maker and product are joined in that place.
  EXPECT_EQ(port_listing_text(ports, FakeAdapter),
            "port           usb id     serial    description             adapter\n"
            "/dev/ttyS0     -          -         ttyS0                   adapter of /dev/ttyS0\n"
            "/dev/ttyUSB0   0403:6001  A50285BI  FT232R USB UART (FTDI)  adapter of /dev/ttyUSB0\n"
            "/dev/ttyACM10  10c4:ea60  -         Silicon Labs CP2102     adapter of /dev/ttyACM10\n");
}

// A description that holds the product but not the maker gains the maker in brackets; one that
// holds both stays as it is.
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
    // The two spaces on either side mark where the cell ends: a needless " (FTDI)" behind the text
    // would break the match.
    EXPECT_NE(line.find(std::string("  ") + c.description + "  "), std::string::npos) << text;
  }
}

// Says what the system says about one device, with a latency timer or without.
class OneDeviceDriver : public SerialDriverControl {
 public:
  SerialAdapterInfo info;
  std::optional<std::uint32_t> timer_ms;
  SerialAdapterInfo Describe(const std::string&) override { return info; }
  bool ReadLowLatencyFlag(int, bool*) override { return false; }
  bool WriteLowLatencyFlag(int, bool) override { return false; }
  bool ReadLatencyTimer(const std::string&, std::uint32_t* ms) override {
    // Without a timer *ms is left untouched, so only the return value tells whether it was filled.
    if (timer_ms) *ms = *timer_ms;
    return timer_ms.has_value();
  }
  bool WriteLatencyTimer(const std::string&, std::uint32_t) override { return false; }
};

// The driver name "port" counts as no driver, and the latency timer is named only where the driver
// reports one.
TEST(PortListing, TheAdapterColumnNamesARealDriverOnly) {
  struct Case {
    SerialAdapterInfo info;
    std::optional<std::uint32_t> timer_ms;
    const char* adapter;
  };
  const Case cases[] = {
      // The serial core's bus driver in the real driver's place: "serial port port" before.
      {{"ttyS0", false, "port"}, std::nullopt, "serial port"},
      {{"ttyS0", false, "serial8250"}, std::nullopt, "serial port serial8250"},
      {{"ttyUSB0", true, "ftdi_sio"}, 16, "USB adapter ftdi_sio, latency timer 16 ms"},
      {{"", false, ""}, std::nullopt, "pseudo-terminal or other device"},
  };
  for (const Case& c : cases) {
    OneDeviceDriver driver;
    driver.info = c.info;
    driver.timer_ms = c.timer_ms;
    EXPECT_EQ(listed_adapter(driver, "/dev/" + c.info.tty_name), c.adapter);
  }
}

// With no ports the sentence replaces the whole table, header line included.
TEST(PortListing, NoPortsIsASentence) {
  EXPECT_EQ(port_listing_text({}, FakeAdapter), "No serial ports found.\n");
}

}  // namespace
