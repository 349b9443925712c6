// Which port a name means and how the choice lands in the line settings:
// the one rule behind --port, the settings file's Device and the wizard's list.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "session/port_choice.h"

namespace {

struct PortTextCase {
  const char* label;
  const char* text;
  bool valid;
  int number;
  const char* device;
};

// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const PortTextCase& c, std::ostream* out) { *out << c.label; }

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
};

class PortTextTest : public ::testing::TestWithParam<PortTextCase> {};

TEST_P(PortTextTest, NamesANumberedPortOrADevice) {
  const PortTextCase& c = GetParam();
  const std::optional<PortChoice> choice = parse_port_text(c.text);
  ASSERT_EQ(choice.has_value(), c.valid);
  if (!choice) return;
  EXPECT_EQ(choice->number, c.number);
  EXPECT_EQ(choice->device, c.device);
}

INSTANTIATE_TEST_SUITE_P(Texts, PortTextTest, ::testing::ValuesIn(kPortTexts),
                         [](const auto& info) { return std::string(info.param.label); });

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

struct CurrentCase {
  const char* label;
  int line_port;
  const char* line_device;
  PortChoice choice;
  bool current;
};

// Prints as its label, so that test names stay readable.
[[maybe_unused]] void PrintTo(const CurrentCase& c, std::ostream* out) { *out << c.label; }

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

}  // namespace
