// Which port a name means and how the choice lands in the line settings:
// the one rule behind --port, the settings file's Device and the wizard's list.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "session/port_choice.h"

namespace {

// A valid text gives either a number with an empty device, or a device with the number 0. The last
// two fields are not compared for a refused text.
struct PortTextCase {
  const char* label;
  // A view with its own length, because a plain C string would end at the NUL that two of the rows
  // carry inside.
  std::string_view text;
  bool valid;
  int number;
  const char* device;
};

// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const PortTextCase& c, std::ostream* out) { *out << c.label; }

// Numbers run from 1 to 255. COM followed by digits alone counts as a number and is refused when
// out of range; it does not fall back to a device name, as COM3x does. The very long row guards
// against a value that wraps round into the valid range. In the NUL rows the length is given by
// hand: 12 characters of path, the NUL and the x make 14.
const PortTextCase kPortTexts[] = {
    {"BareNumber", "3", true, 3, ""},
    {"ComName", "COM7", true, 7, ""},
    {"ComNameAnyCase", "cOm12", true, 12, ""},
    {"LeadingZeros", "007", true, 7, ""},
    {"HighestNumber", "255", true, 255, ""},
    {"AboveTheHighest", "256", false, 0, ""},
    {"ComAboveTheHighest", "COM256", false, 0, ""},
    {"Zero", "0", false, 0, ""},
    {"ComZero", "COM0", false, 0, ""},
    {"DigitsTooLongForAnyNumber", "99999999999999999999999", false, 0, ""},
    {"Empty", "", false, 0, ""},
    {"DevicePath", "/dev/ttyUSB0", true, 0, "/dev/ttyUSB0"},
    {"ComWithoutDigitsIsAName", "COM", true, 0, "COM"},
    {"ComWithMoreBehindIsAName", "COM3x", true, 0, "COM3x"},
    {"SignedNumberIsAName", "-3", true, 0, "-3"},
    // The system would open the path only up to the NUL.
    {"NulInsideAPath", std::string_view("/dev/ttyUSB0\0x", 14), false, 0, ""},
    {"NulBehindANumber", std::string_view("3\0", 2), false, 0, ""},
};

class PortTextTest : public ::testing::TestWithParam<PortTextCase> {};

TEST_P(PortTextTest, NamesANumberedPortOrADevice) {
  const PortTextCase& c = GetParam();
  const std::optional<PortChoice> choice = parse_port_text(c.text);
  // Ends the test on a wrong verdict, so the choice is read below only when it exists.
  ASSERT_EQ(choice.has_value(), c.valid);
  if (!choice) return;
  EXPECT_EQ(choice->number, c.number);
  EXPECT_EQ(choice->device, c.device);
}

INSTANTIATE_TEST_SUITE_P(Texts, PortTextTest, ::testing::ValuesIn(kPortTexts),
                         [](const auto& info) { return std::string(info.param.label); });

// The order matters: the device is set first so that the later number has something to clear.
// Since a device wins over a number, one left behind would keep port 9 from being used. The baud
// is set beforehand only to show that it survives both calls.
TEST(PortChoice, ANumberClearsTheDeviceAndADeviceKeepsTheNumber) {
  LineSettings line;
  line.port = 4;
  line.baud = 9600;
  apply_port_choice(line, PortChoice{0, "/dev/ttyACM0"});
  EXPECT_EQ(line.device, "/dev/ttyACM0");
  EXPECT_EQ(line.port, 4);
  apply_port_choice(line, PortChoice{9, {}});
  EXPECT_EQ(line.port, 9);
  EXPECT_TRUE(line.device.empty());
  EXPECT_EQ(line.baud, 9600) << "only the port changes";
}

// The settings in use, a choice offered to the user, and whether that choice is the one in use.
struct CurrentCase {
  const char* label;
  int line_port;
  const char* line_device;
  PortChoice choice;
  bool current;
};

// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const CurrentCase& c, std::ostream* out) { *out << c.label; }

// With a device set, the number in the settings is ignored: port 3 is not current for choice 3
// while /dev/ttyUSB0 is named. In the last row both sides are 0 and empty, and this equality must
// not count as a match.
const CurrentCase kCurrentCases[] = {
    {"SameNumber", 3, "", {3, {}}, true},
    {"OtherNumber", 3, "", {4, {}}, false},
    {"DeviceWhileANumberIsUsed", 3, "", {0, "/dev/ttyUSB0"}, false},
    {"SameDevice", 3, "/dev/ttyUSB0", {0, "/dev/ttyUSB0"}, true},
    {"TheNumberWhileADeviceWins", 3, "/dev/ttyUSB0", {3, {}}, false},
    {"OtherDevice", 3, "/dev/ttyUSB0", {0, "/dev/ttyUSB1"}, false},
    {"NoPortAtAll", 0, "", {0, {}}, false},
};

class CurrentPortTest : public ::testing::TestWithParam<CurrentCase> {};

TEST_P(CurrentPortTest, TheDeviceWinsOverTheNumber) {
  const CurrentCase& c = GetParam();
  LineSettings line;
  line.port = c.line_port;
  line.device = c.line_device;
  EXPECT_EQ(port_choice_is_current(c.choice, line), c.current);
}

INSTANTIATE_TEST_SUITE_P(Lines, CurrentPortTest, ::testing::ValuesIn(kCurrentCases),
                         [](const auto& info) { return std::string(info.param.label); });

// --- Adapters named by what they are ---

// Two adapters of one kind, one of another, one without a serial number and
// a port that is no USB adapter at all.
std::vector<SerialPortInfo> PresentPorts() {
  // The two adapters with the ids 0403:6001 differ only in path and serial number, which makes the
  // ids ambiguous and the serial number decisive. The vendor id 0x067b has a leading zero, needed
  // for the lookup that leaves it out.
  return {
      {"/dev/ttyACM0", "CP2102 USB to UART Bridge Controller", "Silicon Labs", "CP2102", "0001", UsbIds{0x10c4, 0xea60}},
      {"/dev/ttyS0", "ttyS0", "", "", "", std::nullopt},
      {"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "FT232R USB UART", "A50285BI", UsbIds{0x0403, 0x6001}},
      {"/dev/ttyUSB1", "FT232R USB UART", "FTDI", "FT232R USB UART", "A7004ZQX", UsbIds{0x0403, 0x6001}},
      {"/dev/ttyUSB2", "USB-Serial Controller", "Prolific", "", "", UsbIds{0x067b, 0x2303}},
  };
}

// An empty problem means that the lookup must succeed.
struct LookupCase {
  const char* label;
  const char* text;
  const char* device;   // empty: refused
  const char* problem;  // a part of the refusal's text
  bool lists_present;   // the refusal names every port present, with its ids
};

// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.label; }

// The usb: prefix ignores case but the serial number does not. Ids are compared as hexadecimal
// values, so 67b finds 0x067b, yet a part with five digits or a sign is refused. A colon alone
// does not make a text an id pair: a path holding one passes unchanged. Passing means no more than
// that the text was left as it is; COM3 is not among the ports present.
const LookupCase kLookups[] = {
    {"SerialNumber", "usb:A50285BI", "/dev/ttyUSB0", "", false},
    {"PrefixInAnyCase", "USB:A7004ZQX", "/dev/ttyUSB1", "", false},
    {"SerialNumberIsExact", "usb:a50285bi", "", "No serial port has the USB serial number a50285bi.", true},
    {"UnknownSerialNumber", "usb:XYZ", "", "No serial port has the USB serial number XYZ.", true},
    {"EmptySerialNumber", "usb:", "", "'usb:' names no serial number", true},
    {"Ids", "10c4:ea60", "/dev/ttyACM0", "", false},
    {"IdsInCapitals", "10C4:EA60", "/dev/ttyACM0", "", false},
    {"IdsInMixedCase", "10c4:Ea60", "/dev/ttyACM0", "", false},
    {"IdsWithoutLeadingZeros", "67b:2303", "/dev/ttyUSB2", "", false},
    {"IdsOfTwoAdapters", "0403:6001", "",
     "2 serial ports have the USB ids 0403:6001: /dev/ttyUSB0 (0403:6001, serial A50285BI), "
     "/dev/ttyUSB1 (0403:6001, serial A7004ZQX). Name one by usb:SERIAL",
     true},
    {"IdsOfNoAdapter", "1234:5678", "", "No serial port has the USB ids 1234:5678.", true},
    {"IdTooLong", "0403:60011", "", "'0403:60011' is not a port name", true},
    {"IdNotHex", "04g3:6001", "", "'04g3:6001' is not a port name", true},
    {"VendorMissing", ":6001", "", "is not a port name", true},
    {"ProductMissing", "0403:", "", "is not a port name", true},
    {"ThreeParts", "0403:6001:1", "", "is not a port name", true},
    {"SignedId", "+403:6001", "", "is not a port name", true},
    {"DevicePathPassesUnchanged", "/dev/ttyUSB1", "/dev/ttyUSB1", "", false},
    {"PathWithAColonIsAPath", "/dev/serial/by-id/usb-FTDI:A5", "/dev/serial/by-id/usb-FTDI:A5", "", false},
    {"ComNamePassesUnchanged", "COM3", "COM3", "", false},
    {"EmptyPassesUnchanged", "", "", "", false},
};

class PortLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(PortLookupTest, FindsTheOneAdapterOrSaysWhatIsThere) {
  const LookupCase& c = GetParam();
  const std::vector<SerialPortInfo> present = PresentPorts();
  const PortLookup lookup = resolve_port_name(c.text, present);
  EXPECT_EQ(lookup.device, c.device);
  // The device alone cannot tell success from refusal, because the empty text passes with an empty
  // device.
  EXPECT_EQ(lookup.ok(), std::string(c.problem).empty()) << lookup.problem;
  // For a row without a problem this looks for an empty string, which is found in any text, so the
  // line holds for successes too.
  EXPECT_NE(lookup.problem.find(c.problem), std::string::npos) << lookup.problem;
  if (!c.lists_present) return;
  EXPECT_NE(lookup.problem.find("Ports present:"), std::string::npos) << lookup.problem;
  // What follows the name is checked as well: the newline behind /dev/ttyS0 shows that no empty
  // brackets are printed for a port without ids, and the bracket right behind 067b:2303 that a
  // missing serial number is left out.
  for (const char* line : {"/dev/ttyACM0 (10c4:ea60, serial 0001)", "/dev/ttyS0\n", "/dev/ttyUSB1 (0403:6001, serial A7004ZQX)",
                           "/dev/ttyUSB2 (067b:2303)"}) {
    EXPECT_NE(lookup.problem.find(line), std::string::npos) << line << " missing in " << lookup.problem;
  }
}

INSTANTIATE_TEST_SUITE_P(Names, PortLookupTest, ::testing::ValuesIn(kLookups),
                         [](const auto& info) { return std::string(info.param.label); });

// An unknown serial number, an id pair and a malformed one must all end in this sentence, in place
// of an empty list of ports.
TEST(PortLookup, WithNoPortsPresentSaysSo) {
  for (const char* text : {"usb:A50285BI", "0403:6001", "0403:zz"}) {
    const PortLookup lookup = resolve_port_name(text, {});
    EXPECT_TRUE(lookup.device.empty()) << text;
    EXPECT_NE(lookup.problem.find("No serial ports are present."), std::string::npos) << lookup.problem;
  }
}

// The text is built from the path, then " - " and the description, then the ids in brackets, each
// left out when it adds nothing. The serial number 0001 of the first port does not appear here,
// unlike in the text of a refused lookup.
TEST(PortListText, SaysWhatThePathDoesNot) {
  const std::vector<SerialPortInfo> present = PresentPorts();
  EXPECT_EQ(port_list_text(present[0]), "/dev/ttyACM0 - CP2102 USB to UART Bridge Controller (10c4:ea60)");
  EXPECT_EQ(port_list_text(present[1]), "/dev/ttyS0") << "a description that is the device's name says nothing";
  // The description is dropped when it repeats the whole path, as well as when it repeats just the
  // last part, as for ttyS0 above.
  EXPECT_EQ(port_list_text({"/dev/pts/4", "/dev/pts/4", "", "", "", std::nullopt}), "/dev/pts/4");
  EXPECT_EQ(port_list_text({"/dev/pts/4", "Virtual box", "", "", "", std::nullopt}), "/dev/pts/4 - Virtual box");
  // Without a description the dash goes too. Ids are written in lower case and filled up to four
  // digits, so 0x12 becomes 0012.
  EXPECT_EQ(port_list_text({"/dev/ttyUSB7", "", "", "", "", UsbIds{0xABCD, 0x12}}), "/dev/ttyUSB7 (abcd:0012)");
}

}  // namespace
