// The box's side of the handshake, for every generation: the command is
// echoed character by character, the probe comes back as it is (raw) or
// complemented (packet), and no garbage keeps a later handshake from working.
#include <gtest/gtest.h>

#include "tests/emulator/box_harness.h"

namespace {

using namespace box_test;

// Starts with the packet tag on purpose: a packet box must still answer it as probe.
const std::string kProbe = "HEAD-probe-1234567";

struct Generation {
  std::uint32_t version;
  bool complements;
};

class HandshakeTest : public ::testing::TestWithParam<Generation> {
 protected:
  HandshakeTest() : driver(box_options(GetParam().version, small_image(1))) {}

  Bytes ExpectedAnswer(const std::string& probe) const {
    Bytes answer = bytes_of(probe);
    if (GetParam().complements) {
      for (std::uint8_t& b : answer) b = static_cast<std::uint8_t>(0xFF - b);
    }
    return answer;
  }

  // One whole attempt as the tool makes it; true when the box answered right.
  bool Handshake() {
    if (driver.Exchange("comtest 18\r") != bytes_of("comtest 18\r")) return false;
    return driver.Exchange(kProbe) == ExpectedAnswer(kProbe);
  }

  BoxDriver driver;
};

TEST_P(HandshakeTest, EchoesTheCommandAndAnswersTheProbe) {
  Bytes echo;
  for (char c : std::string("comtest 18\r")) {
    // Every character comes back on its own, before the next is sent.
    const Bytes one = driver.Exchange(std::string(1, c));
    ASSERT_EQ(one, Bytes{static_cast<std::uint8_t>(c)}) << "after '" << c << "'";
  }
  EXPECT_EQ(driver.Exchange(kProbe), ExpectedAnswer(kProbe));
  EXPECT_EQ(driver.box.stats().handshakes, 1u);
  // The probe is over: the box is back at its command line.
  EXPECT_TRUE(Handshake());
  EXPECT_EQ(driver.box.stats().handshakes, 2u);
}

TEST_P(HandshakeTest, ProbeOfAnyLengthIsAnswered) {
  ASSERT_EQ(driver.Exchange("comtest 3\r"), bytes_of("comtest 3\r"));
  EXPECT_EQ(driver.Exchange("abc"), ExpectedAnswer("abc"));
}

TEST_P(HandshakeTest, LoneLineEndsAreNotEchoed) {
  EXPECT_TRUE(driver.Exchange("\r").empty());
  EXPECT_TRUE(driver.Exchange("\r\n\r").empty());
  EXPECT_TRUE(Handshake());
}

TEST_P(HandshakeTest, GarbageBeforeTheCommandDoesNotSpoilIt) {
  // Stray bytes without a line end, then the command: the line holds both.
  driver.Exchange(Bytes{0x00, 0x7F, 'z', 0xFE});
  EXPECT_TRUE(Handshake());
}

TEST_P(HandshakeTest, BrokenAttemptIsFollowedByAWorkingOne) {
  // The tool's way after a lost echo: the command stops, a line end follows.
  driver.Exchange("comt");
  driver.Exchange("\r", 100);
  EXPECT_TRUE(Handshake());
}

TEST_P(HandshakeTest, UnfinishedProbeIsGivenUpAfterSilence) {
  ASSERT_EQ(driver.Exchange("comtest 18\r"), bytes_of("comtest 18\r"));
  driver.Exchange(kProbe.substr(0, 5), 150);  // the tool lost the rest
  EXPECT_TRUE(Handshake());
}

TEST_P(HandshakeTest, ProbeBytesWithoutCommandAreOnlyEchoedText) {
  // Without "comtest" first nothing is answered as probe.
  const Bytes answer = driver.Exchange(kProbe);
  if (GetParam().complements) {
    EXPECT_NE(answer, ExpectedAnswer(kProbe));
  }
  EXPECT_EQ(driver.box.stats().handshakes, 0u);
}

TEST_P(HandshakeTest, SilentBoxAnswersNothing) {
  emu::BoxOptions options = box_options(GetParam().version, small_image(1));
  options.faults.silent = true;
  BoxDriver silent(options);
  EXPECT_TRUE(silent.Exchange("comtest 18\r").empty());
  EXPECT_TRUE(silent.Exchange(kProbe).empty());
}

INSTANTIATE_TEST_SUITE_P(AllGenerations, HandshakeTest,
                         ::testing::Values(Generation{0x00, false}, Generation{0x10, false}, Generation{0x20, false},
                                           Generation{0x21, false}, Generation{0x30, true}, Generation{0x31, true}),
                         [](const auto& info) { return "v" + std::to_string(info.param.version); });

}  // namespace
