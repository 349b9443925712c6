// Network port addresses and the telnet COM port layer, without a socket:
// bytes from the server go in, what the port sends back is collected.
#include "link/network_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/parity.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Telnet's command bytes. Each command starts with kIac, and an option's parameters stand between
// kIac kSb and kIac kSe. A data byte of 255 must therefore be doubled to be told from a command.
constexpr std::uint8_t kIac = 255, kWill = 251, kWont = 252, kDo = 253, kDont = 254, kSb = 250, kSe = 240;
// The telnet option number of RFC 2217, COM port control.
constexpr std::uint8_t kComPort = 44;

struct AddressCase {
  const char* text;
  bool valid;
  NetworkPortKind kind;
  const char* host_port;
};

// The scheme is matched without regard to case. A port must be plain digits from 1 to 65535 with
// nothing behind it, and an IPv6 host needs its brackets, since in ::1:80 the port couldn't be
// told from the address.
TEST(NetworkPortAddress, ParsesBothFormsAndRefusesTheMalformed) {
  const AddressCase cases[] = {
      {"socket://127.0.0.1:3333", true, NetworkPortKind::kRawTcp, "127.0.0.1:3333"},
      {"RFC2217://bench-4.lab:2000", true, NetworkPortKind::kRfc2217, "bench-4.lab:2000"},
      {"rfc2217://[::1]:7000", true, NetworkPortKind::kRfc2217, "[::1]:7000"},
      {"socket://host:65535", true, NetworkPortKind::kRawTcp, "host:65535"},
      {"socket://host", false, {}, ""},
      {"socket://:3333", false, {}, ""},
      {"socket://host:", false, {}, ""},
      {"socket://host:0", false, {}, ""},
      {"socket://host:65536", false, {}, ""},
      {"socket://host:+80", false, {}, ""},
      {"socket://host:80/x", false, {}, ""},
      {"socket://::1:80", false, {}, ""},
      {"socket://a b:80", false, {}, ""},
      {"telnet://host:80", false, {}, ""},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = parse_network_port(c.text);
    // Stops the test on a mismatch, because the lines below dereference the address.
    ASSERT_EQ(address.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(address->kind, c.kind);
    EXPECT_EQ(address->HostPort(), c.host_port);
  }
  // Only the scheme counts here. An address without a port number, which the parser refuses, is
  // still recognised as a network port and not taken for a device name.
  EXPECT_TRUE(names_network_port("socket://x"));
  EXPECT_TRUE(names_network_port("Rfc2217://"));
  EXPECT_FALSE(names_network_port("/dev/ttyUSB0"));
  EXPECT_FALSE(names_network_port("usb:A50285BI"));
}

class TelnetComPortTest : public ::testing::Test {
 protected:
  // The port hands its output to this callback, which collects it in sent. sent is declared before
  // port, so it exists before the callback can run and outlives the port.
  TelnetComPortTest() : port([this](const std::uint8_t* b, std::size_t n) { sent.insert(sent.end(), b, b + n); }) {}
  void Feed(const Bytes& bytes) { port.Receive(bytes.data(), bytes.size()); }
  // Looks for the sequence anywhere in the output, so the tests don't fix the order of the
  // messages or what else is sent.
  bool SentHolds(const Bytes& part) const { return std::search(sent.begin(), sent.end(), part.begin(), part.end()) != sent.end(); }
  Bytes sent;
  TelnetComPort port;
};

TEST_F(TelnetComPortTest, OffersTheComPortOptionAndLearnsTheAnswer) {
  port.Start();
  EXPECT_TRUE(SentHolds({kIac, kWill, kComPort}));
  EXPECT_FALSE(port.com_port_agreed());
  // The option counts as agreed only once the server has answered kDo; offering it isn't enough.
  Feed({kIac, kDo, kComPort});
  EXPECT_TRUE(port.com_port_agreed());
  EXPECT_FALSE(port.refused());

  // Turned off again: the line can no longer be set.
  Feed({kIac, kDont, kComPort});
  EXPECT_FALSE(port.com_port_agreed());
  // A fresh port, since this one has to be refused before it was ever agreed. Its output is
  // dropped.
  TelnetComPort other([](const std::uint8_t*, std::size_t) {});
  other.Start();
  const Bytes refusal = {kIac, kDont, kComPort};
  other.Receive(refusal.data(), refusal.size());
  EXPECT_FALSE(other.com_port_agreed());
}

TEST_F(TelnetComPortTest, SetsTheRunsLineOnTheServer) {
  struct Case {
    NetworkLine line;
    std::uint8_t parity;  // the option's value: 1 none, 2 odd, 3 even, 4 mark, 5 space
    std::uint8_t stop;
  };
  const Case cases[] = {{{115200, kParityEven, 1}, 3, 1}, {{9600, kParityNone, 2}, 1, 2},
                        {{57600, kParityOdd, 1}, 2, 1}, {{19200, kParityMark, 1}, 4, 1},
                        {{38400, kParitySpace, 1}, 5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.baud);
    // Without this a message left from the case before could satisfy the search.
    sent.clear();
    port.SetLine(c.line);
    // The rate travels as four bytes, highest first: 115200 is 0x0001C200, sent as 0, 1, 0xC2, 0.
    // None of the rates used has a byte of 0xFF, so no doubling appears in the expected messages.
    const auto baud = static_cast<std::uint32_t>(c.line.baud);
    EXPECT_TRUE(SentHolds({kIac, kSb, kComPort, 1, static_cast<std::uint8_t>(baud >> 24),
                           static_cast<std::uint8_t>(baud >> 16), static_cast<std::uint8_t>(baud >> 8),
                           static_cast<std::uint8_t>(baud), kIac, kSe}));
    EXPECT_TRUE(SentHolds({kIac, kSb, kComPort, 2, 8, kIac, kSe}));
    EXPECT_TRUE(SentHolds({kIac, kSb, kComPort, 3, c.parity, kIac, kSe}));
    EXPECT_TRUE(SentHolds({kIac, kSb, kComPort, 4, c.stop, kIac, kSe}));
    EXPECT_TRUE(SentHolds({kIac, kSb, kComPort, 5, 1, kIac, kSe})) << "flow control off";
  }
}

// The server answers with the request's command number plus 100, so 101 to 104 answer rate, data
// size, parity and stop size. 106 is the notification, which must not disturb them.
TEST_F(TelnetComPortTest, ServerAnswersAreReadAndNotificationsIgnored) {
  port.SetLine({115200, kParityEven, 1});
  EXPECT_FALSE(port.line_answered());
  // Answers come split anywhere, a notification between them.
  const Bytes answers = {kIac, kSb, kComPort, 101, 0, 1, 0xC2, 0, kIac, kSe, kIac, kSb, kComPort, 106, 0x60, kIac, kSe,
                         kIac, kSb, kComPort, 102, 8, kIac, kSe, kIac, kSb, kComPort, 103, 3, kIac, kSe,
                         kIac, kSb, kComPort, 104, 1, kIac, kSe};
  // One byte per call, so the parser has to keep its place between calls, even between kIac and
  // the byte behind it.
  for (std::uint8_t b : answers) Feed({b});
  EXPECT_TRUE(port.line_answered());
  EXPECT_EQ(port.baud_answer(), 115200u);
  EXPECT_EQ(port.data_size_answer(), 8);
  EXPECT_EQ(port.parity_answer(), 3);
  EXPECT_EQ(port.stop_size_answer(), 1);
  EXPECT_TRUE(port.data.empty()) << "no telnet command is taken for the box's data";
}

TEST_F(TelnetComPortTest, EveryFFIsDoubledOutAndUndoubledIn) {
  const Bytes box_bytes = {'H', 0xFF, 0xFF, 0x00, 0x0D, 0x0A, 0xFF, 0xF0, 0xFA};
  port.Send(box_bytes.data(), box_bytes.size());
  // Nine bytes become twelve: each of the three 0xFF is doubled. 0xF0 and 0xFA have the values of
  // kSe and kSb but go out unchanged, as they mean something only behind a kIac.
  EXPECT_EQ(sent, (Bytes{'H', 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x0D, 0x0A, 0xFF, 0xFF, 0xF0, 0xFA}));
  // The server's data with its doubled 0xFF and commands in between.
  Feed({'H', kIac, kIac, kIac, kWont, 1, kIac, kIac, 0x0D, 0x00});
  Feed({kIac});  // a doubled 0xFF cut between two segments
  Feed({kIac, 0x7F});
  // The kWont command and its option byte are gone, and each pair of 0xFF is one again. The zero
  // behind 0x0D stays, so carriage returns get no special treatment.
  EXPECT_EQ(port.data, (Bytes{'H', 0xFF, 0xFF, 0x0D, 0x00, 0xFF, 0x7F}));
}

// The first flag alone asks for 1 and the second alone for 2; both together go out as one request
// with 3, not as two.
TEST_F(TelnetComPortTest, PurgeAsksTheServerToDropWhatItHolds) {
  port.Purge(true, false);
  EXPECT_EQ(sent, (Bytes{kIac, kSb, kComPort, 12, 1, kIac, kSe}));
  sent.clear();
  port.Purge(false, true);
  EXPECT_EQ(sent, (Bytes{kIac, kSb, kComPort, 12, 2, kIac, kSe}));
  sent.clear();
  port.Purge(true, true);
  EXPECT_EQ(sent, (Bytes{kIac, kSb, kComPort, 12, 3, kIac, kSe}));
}

}  // namespace
