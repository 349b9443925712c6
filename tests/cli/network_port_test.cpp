// The tool through a port server on the network: ser2net on loopback in
// front of the virtual box's pseudo-terminal, with a raw TCP accepter and a
// telnet accepter with the COM port control option.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/cli/cli_fixture.h"
#include "tests/support/port_server.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace cli_test {
namespace {

// One run of the parameterized tests: the box's protocol, and whether the tool connects to the
// server's telnet address or its raw one.
struct NetworkCase {
  const char* label;
  std::uint32_t protocol;
  bool telnet;
};
// GoogleTest finds this by argument-dependent lookup and prints the label in failure messages
// instead of the struct's bytes.
[[maybe_unused]] void PrintTo(const NetworkCase& c, std::ostream* out) { *out << c.label; }

// Pairs both protocols with both kinds of address. The labels become part of the test names, so
// they must be unique and hold only letters, digits and underscores.
const NetworkCase kCases[] = {{"Raw21Socket", 0x21, false},
                              {"Raw21Rfc2217", 0x21, true},
                              {"Packet31Socket", 0x31, false},
                              {"Packet31Rfc2217", 0x31, true}};

class NetworkPortTest : public CliTest, public ::testing::WithParamInterface<NetworkCase> {
 protected:
  // `command` and its arguments through the port server instead of the box's device.
  std::vector<std::string> Through(const std::string& port, const std::string& command,
                                   std::vector<std::string> rest) const {
    // The command comes first, then its own arguments, then the options shared by these tests:
    // "dump" with {out} becomes dump, out, --port, the port, --settings, the settings.
    std::vector<std::string> arguments = {command};
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    arguments.insert(arguments.end(), {"--port", port, "--settings", Settings()});
    return arguments;
  }
  std::string PortOf(const PortServer& server) const {
    return GetParam().telnet ? server.Telnet() : server.Raw();
  }
};

// The box has to start first, because the server is given the path of its device. The run is then
// pointed at the server's address, so what info prints has crossed the network side.
TEST_P(NetworkPortTest, InfoShowsTheBox) {
  StartBox(BoxOptions(GetParam().protocol));
  PortServer server(box().device_path());
  ASSERT_TRUE(server.ready());
  const ProgramResult result = run_program(Through(PortOf(server), "info", {}));
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "Flash size: 0x00080000")) << result.out;
  EXPECT_TRUE(contains(result.out, "Chunks: 5")) << result.out;
  EXPECT_TRUE(contains(result.out, "Firmware: ZOR PelkE firmware")) << result.out;
}

// Two runs use the same box and server one after the other, so the dump also shows that the server
// takes a new connection once the upgrade has ended.
TEST_P(NetworkPortTest, UpgradeAndDumpAreExact) {
  const Bytes old_flash = box_flash();
  StartBox(BoxOptions(GetParam().protocol, old_flash));
  PortServer server(box().device_path());
  ASSERT_TRUE(server.ready());
  const Bytes file = file_bytes(file_chunks());
  const ProgramResult upgrade =
      run_program(Through(PortOf(server), "upgrade", {"--yes", WriteFile("firmware.bin", file)}));
  ASSERT_EQ(upgrade.exit_code, 0) << upgrade.out << upgrade.err;
  const Bytes expected = expected_flash(old_flash, file, {kMain, kDefaultDb});
  // Reads the flash from the virtual box itself, not through the tool. The dump is later held
  // against the same expected bytes, so an error in writing cannot be hidden by a matching error
  // in reading.
  EXPECT_EQ(box().Flash(), expected);
  EXPECT_EQ(box().Stats().burns, 1u);
  // The result alone would not show a command that was lost and sent again; the count has to be
  // zero as well.
  EXPECT_EQ(box().Stats().command_retries, 0u);

  const std::string out = Path("dump.bin");
  const ProgramResult dump = run_program(Through(PortOf(server), "dump", {out}));
  ASSERT_EQ(dump.exit_code, 0) << dump.out << dump.err;
  const std::string dumped = read_file(out);
  ASSERT_EQ(Bytes(dumped.begin(), dumped.end()), expected);
  // The telnet side doubles every 0xFF on the wire: the flash is full of them.
  EXPECT_GT(std::count(expected.begin(), expected.end(), 0xFF), 1000);
}

// The lambda turns the label into the test's suffix, as in
// Servers/NetworkPortTest.InfoShowsTheBox/Raw21Socket.
INSTANTIATE_TEST_SUITE_P(Servers, NetworkPortTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Tests that choose the telnet or raw address themselves, so they take no parameter.
class PortServerTest : public CliTest {
 protected:
  std::vector<std::string> Through(const std::string& port, const std::string& command,
                                   std::vector<std::string> rest) const {
    std::vector<std::string> arguments = {command};
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    arguments.insert(arguments.end(), {"--port", port, "--settings", Settings()});
    return arguments;
  }
};

// Looks at the box's device from outside while an upgrade runs through the telnet address. Each
// case waits for the transfer, opens the same device a second time, copies its settings and then
// lets the upgrade finish.
TEST_F(PortServerTest, TheRunsBaudReachesTheServer) {
  struct Case {
    const char* baud;
    speed_t speed;
    const char* parity;
  };
  // The device's settings are read while the run is connected (the server
  // gives the device up when the connection ends). A pseudo-terminal's
  // driver keeps no parity, so the parity is not read back here; the run
  // itself checks the server's answer to it, and would fail on another.
  const Case cases[] = {{"57600", B57600, "odd"}, {"38400", B38400, "none"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    emu::BoxOptions options = BoxOptions(0x31);
    options.line_baud = 115200;  // paced, so that the transfer lasts
    StartBox(options);
    PortServer server(box().device_path());
    ASSERT_TRUE(server.ready());
    RunningProgram program(Through(server.Telnet(), "upgrade",
                                   {"--yes", "--baud", c.baud, "--parity", c.parity,
                                    WriteFile("firmware.bin", file_bytes(file_chunks()))}));
    // Once this chunk is reported the connection is up and the transfer has begun, so the settings
    // read next are those of the run.
    ASSERT_TRUE(program.WaitForError("Download Chunk:maincodeE"));
    // O_NOCTTY keeps the device from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier.
    const int fd = ::open(box().device_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios line{};
    ASSERT_EQ(::tcgetattr(fd, &line), 0);
    ::close(fd);
    EXPECT_EQ(cfgetospeed(&line), c.speed);
    // The character size is a field of several bits, so it is masked out and compared as a whole;
    // the stop bit and flow control flags below are single bits that must be clear.
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
    const ProgramResult result = program.Finish();
    EXPECT_EQ(result.exit_code, 0) << result.err;
  }
}

TEST_F(PortServerTest, ServerKilledDuringTheTransferFailsAndBurnsNothing) {
  // Paced, so that the transfer lasts long enough to be cut.
  emu::BoxOptions options = BoxOptions(0x31);
  options.line_baud = 115200;
  const Bytes old_flash = box_flash();
  StartBox(options);
  PortServer server(box().device_path());
  ASSERT_TRUE(server.ready());
  RunningProgram program(Through(server.Telnet(), "upgrade", {"--yes", WriteFile("firmware.bin", file_bytes(file_chunks()))}));
  // Killing the server before this line appears would test a failed connection instead of a
  // transfer cut short.
  ASSERT_TRUE(program.WaitForError("Download Chunk:maincodeE"));
  server.Kill();
  const ProgramResult result = program.Finish();
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_EQ(box().Stats().burns, 0u);
  // With no burn started, the flash must still hold exactly its old content.
  EXPECT_EQ(box().Flash(), old_flash);
  EXPECT_FALSE(contains(result.out, "Upgrade Success!"));
  EXPECT_TRUE(contains(result.err, "The port server " + server.Telnet().substr(10) + " closed the connection."))
      << result.err;
}

// Here the line is cut after the burn has begun, when the tool can no longer learn how it ended.
// It must report failure, keep warning about the power and leave the box without a reboot.
TEST_F(PortServerTest, ServerKilledDuringTheBurnSaysTheBoxMustNotBePoweredOff) {
  emu::BoxOptions options = BoxOptions(0x31);
  options.burn_quiet_ms = 3000;  // a slow burn: long enough to cut the line in it
  StartBox(options);
  PortServer server(box().device_path());
  ASSERT_TRUE(server.ready());
  RunningProgram program(Through(server.Raw(), "upgrade", {"--yes", WriteFile("firmware.bin", file_bytes(file_chunks()))}));
  // The kill has to fall inside the burn's quiet time, so the test waits for the message that
  // announces the burn.
  ASSERT_TRUE(program.WaitForError("Burn Flash, DO NOT power off!"));
  server.Kill();
  const ProgramResult result = program.Finish();
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  // The box did begin its burn although the run failed, which is why the result counts as unknown.
  EXPECT_EQ(box().Stats().burns, 1u);
  EXPECT_TRUE(contains(result.err, "The port server " + server.Raw().substr(9) + " closed the connection."))
      << result.err;
  EXPECT_TRUE(contains(result.err, "Burn result unknown, not rebooting: DO NOT power off!")) << result.err;
  EXPECT_FALSE(contains(result.err, "Rebooting\n")) << result.err;
}

TEST_F(PortServerTest, ServerThatNeverAnswersIsAFailureInBoundedTime) {
  // A listening socket that nobody serves: the kernel accepts, nothing answers.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The braces zero the port as well, and port 0 lets the kernel choose a free one; getsockname
  // then reads back which it chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // getsockname takes the buffer's size through this variable and writes the address's size back
  // into it.
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // The rfc2217 form is needed here because it makes the tool wait for an answer about the line
  // settings. ntohs turns the port from network byte order into the host's.
  const std::string port = "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = run_program(Through(port, "info", {}));
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(listener);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, "The port server " + port + " did not take the line settings")) << result.err;
  // A generous ceiling: it tells a run that gives up from one that hangs, without depending on the
  // exact timeout.
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(PortServerTest, RefusedAndMalformedAddressesArePlainFailures) {
  // The test relies on nothing listening on this port, so that the connection is refused at once.
  const std::string refused = "socket://127.0.0.1:" + std::to_string(free_port());
  const ProgramResult result = run_program(Through(refused, "info", {}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, "Cannot reach the port server " + refused + ": Connection refused.")) << result.err;
  // An unreachable server must not be reported in the words of a missing local device.
  EXPECT_FALSE(contains(result.err, "No such device")) << result.err;

  // The host is there but the port is not, so the text fails on its form.
  const ProgramResult malformed = run_program(Through("rfc2217://127.0.0.1", "info", {}));
  EXPECT_EQ(malformed.exit_code, 1);
  EXPECT_TRUE(contains(malformed.err, "is not of the form socket://HOST:PORT or rfc2217://HOST:PORT"))
      << malformed.err;
}

// One run is given two --port options, one telnet and one raw, with a different protocol behind
// each. Both boxes start from the same flash and receive the same file, so one expected image
// serves for both.
TEST_F(PortServerTest, SeveralServersAreUpgradedInOneRun) {
  const Bytes old_flash = box_flash();
  StartBox(BoxOptions(0x31, old_flash));
  // The fixture's box is the first one, so the second is a local object. It is declared before the
  // servers and therefore outlives them, as locals are destroyed in reverse order.
  emu::PtyBox second(BoxOptions(0x21, old_flash));
  ASSERT_TRUE(second.Start());
  PortServer first_server(box().device_path());
  PortServer second_server(second.device_path());
  ASSERT_TRUE(first_server.ready());
  ASSERT_TRUE(second_server.ready());
  const Bytes file = file_bytes(file_chunks());
  const ProgramResult result = run_program({"upgrade", "--yes", "--port", first_server.Telnet(), "--port",
                                            second_server.Raw(), "--settings", Settings(),
                                            WriteFile("firmware.bin", file)});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  const Bytes expected = expected_flash(old_flash, file, {kMain, kDefaultDb});
  EXPECT_EQ(box().Flash(), expected);
  EXPECT_EQ(second.Flash(), expected);
  EXPECT_EQ(box().Stats().burns, 1u);
  EXPECT_EQ(second.Stats().burns, 1u);
}

TEST(PortsCommand, EndsWithHowToReachAPortServer) {
  const ProgramResult result = run_program({"ports"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Starting at size - 2 steps over the final newline, so rfind finds the one before the last
  // line. For "a\nb\n" the search starts at 2, finds 1, and the last line is "b\n". With a single
  // line nothing is found and the whole output is taken.
  const std::size_t last_line = result.out.rfind('\n', result.out.size() - 2);
  const std::string last = result.out.substr(last_line == std::string::npos ? 0 : last_line + 1);
  EXPECT_TRUE(contains(last, "--port rfc2217://HOST:PORT")) << result.out;
  EXPECT_TRUE(contains(last, "--port socket://HOST:PORT")) << result.out;
}

}  // namespace
}  // namespace cli_test
