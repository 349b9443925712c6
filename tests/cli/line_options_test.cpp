// The --port text as the command line checks it before it reaches the port.
#include <gtest/gtest.h>

#include <string_view>

#include "cli/line_options.h"

namespace {

TEST(PortTextProblem, ARefusedTextGetsAUsageMessageAndATakenOneNone) {
  const std::string_view kTaken[] = {"COM1", "255", "/dev/ttyUSB0", "usb:A1B2"};
  for (const std::string_view taken : kTaken) {
    EXPECT_EQ(port_text_problem(taken), "") << taken;
  }
  const std::string_view kRefused[] = {"", "COM0", "256", "COM256", std::string_view("/dev/ttyS0\0x", 12)};
  for (const std::string_view refused : kRefused) {
    EXPECT_NE(port_text_problem(refused), "") << refused;
  }
}

}  // namespace
