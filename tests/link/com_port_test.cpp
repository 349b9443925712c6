// The POSIX port against a real pseudo-terminal. Waits that must run out are
// taken in virtual time; only arrival of bytes is waited for in real time.
#include "link/com_port.h"

#include <dirent.h>
#include <poll.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <type_traits>
#include <vector>

#include "link/clock.h"
#include "link/com_port_posix.h"
#include "link/line_speed.h"
#include "link/link.h"
#include "link/serial.h"
#include "link/timing_table.h"
#include "tests/link/pty_pair.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes counting_bytes(std::size_t n, std::uint8_t first = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

// The count includes the "." and ".." entries and the descriptor that opendir itself holds, so
// only the difference between two calls means anything. It gives -1 where the directory cannot be
// opened.
int open_descriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}

// Gives a port or a link a clock for one test body, and the system clock
// again after it: the port still uses its clock when it is closed.
template <typename Owner>
class ClockFor {
 public:
  // Both the owner and the clock must outlive this object. Declaring it after the clock in a test
  // body is enough: it is destroyed first and switches back while the clock still exists.
  ClockFor(Owner& owner, Clock& clock) : owner_(owner) { Set(&clock); }
  ~ClockFor() { Set(nullptr); }
  ClockFor(const ClockFor&) = delete;
  ClockFor& operator=(const ClockFor&) = delete;

 private:
  // CComPort takes a clock by reference, so null has to become the system clock first; the other
  // owner gets the pointer as it is. The constexpr branch keeps the call meant for one type from
  // being compiled for the other.
  void Set(Clock* clock) {
    if constexpr (std::is_same_v<Owner, CComPort>) {
      owner_.SetClock(clock ? *clock : system_clock());
    } else {
      owner_.SetClock(clock);
    }
  }
  Owner& owner_;
};

class ComPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.ok()); }

  bool OpenPort(int parity = kParityEven, int stop_bits = 1, int baud = 115200) {
    return port.OpenPath(pty.slave_path(), baud, parity, stop_bits);
  }
  // The port the box's bytes are expected on.
  CComPort& receiver() { return through_functions ? link.port() : port; }
  // Sends bytes from the box side and waits until the port has them all.
  void Arrive(const Bytes& bytes) {
    // The count is taken before sending, so bytes still queued are allowed for: with 3 queued and
    // 1 sent it waits for 4. Nothing may read from the port meanwhile, or the target is not
    // reached.
    const int before = receiver().BytesWaiting();
    pty.Send(bytes);
    ASSERT_TRUE(eventually([&] { return receiver().BytesWaiting() >= before + static_cast<int>(bytes.size()); }));
  }
  // Reads through the pair's own descriptor. The settings belong to the terminal and not to a
  // descriptor, so this shows what the port has set and still works once the port is closed.
  termios SlaveSettings() {
    termios t{};
    EXPECT_EQ(tcgetattr(pty.slave_fd(), &t), 0);
    return t;
  }

  PtyPair pty;
  CComPort port;
  Link link;
  bool through_functions = false;
};

struct LineCase {
  int parity;
  int stop_bits;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << "parity " << c.parity << ", stop bits " << c.stop_bits; }

class ComPortLine : public ComPortTest, public ::testing::WithParamInterface<LineCase> {};

// Flags as the port sets them; a pseudo-terminal forces CS8 and drops
// PARENB, so the device check below covers the rest.
void expect_line_flags(const termios& t, const LineCase& c, bool parity_enable_visible) {
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & CREAD);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_FALSE(t.c_cflag & (CRTSCTS | HUPCL));
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | IXANY));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IGNPAR | PARMRK | BRKINT));

  const bool parity_on = c.parity != kParityNone;
  // Mark and space hold the parity bit constant, which CMSPAR asks for; PARODD then picks the
  // constant, set for mark and clear for space. So mark expects PARENB, PARODD and CMSPAR
  // together, and even expects PARENB alone.
  const bool odd_bit = c.parity == kParityOdd || c.parity == kParityMark;
  const bool sticky = c.parity == kParityMark || c.parity == kParitySpace;
  if (parity_enable_visible) {
    EXPECT_EQ((t.c_cflag & PARENB) != 0, parity_on);
  }
  EXPECT_EQ((t.c_iflag & INPCK) != 0, parity_on);
  EXPECT_EQ((t.c_cflag & PARODD) != 0, odd_bit);
  EXPECT_EQ((t.c_cflag & CMSPAR) != 0, sticky);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop_bits != 1);
  // With both at zero a read returns at once with whatever is queued, even nothing, so the waiting
  // is left to the port's own code.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST_P(ComPortLine, SettingsAreBuiltFromTheCodes) {
  const LineCase c = GetParam();
  termios t{};
  // Start from a cooked terminal with flow control, as a fresh device may be.
  t.c_iflag = ICRNL | IXON | IXOFF | BRKINT | IGNPAR;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  // These are set so that the function has to clear them: on an all-zero structure a forgotten
  // CSTOPB or CRTSCTS would go unnoticed.
  t.c_cflag = CS7 | CRTSCTS | HUPCL | PARENB | PARODD | CSTOPB;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cc[VMIN] = 1;
  ASSERT_TRUE(com_port_line_settings(t, c.parity, c.stop_bits));
  expect_line_flags(t, c, true);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600)) << "the speed is left to line_speed_apply";
}

TEST_P(ComPortLine, SettingsReachTheDevice) {
  const LineCase c = GetParam();
  ASSERT_TRUE(OpenPort(c.parity, c.stop_bits));
  expect_line_flags(SlaveSettings(), c, false);
}

std::vector<LineCase> all_line_cases() {
  std::vector<LineCase> cases;
  for (int parity = kParityNone; parity <= kParitySpace; ++parity)
    for (int stop_bits : {0, 1, 2}) cases.push_back({parity, stop_bits});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(ParityAndStopBits, ComPortLine, ::testing::ValuesIn(all_line_cases()),
                         [](const auto& info) {
                           return "parity" + std::to_string(info.param.parity) + "_stop" +
                                  std::to_string(info.param.stop_bits);
                         });

TEST_F(ComPortTest, AnyBaudRateIsApplied) {
  // 250000 and 76543 have no B constant in termios, so they need a way of setting the speed by
  // number. Each round opens the port over its previous opening.
  for (int baud : {9600, 115200, 250000, 1000000, 76543}) {
    ASSERT_TRUE(OpenPort(kParityEven, 1, baud)) << baud;
    EXPECT_EQ(line_speed_read(pty.slave_fd()), baud);
  }
}

TEST_F(ComPortTest, OpenFailuresLeaveThePortClosed) {
  struct Case {
    const char* name;
    std::string device;
    int parity;
  };
  // The cases differ in how far opening can get: the first path does not exist, /dev/null opens
  // but has no terminal settings, and the last is a working terminal. The latter two can fail with
  // a descriptor already in hand.
  const Case cases[] = {
      {"missing device", "/dev/no-such-serial-device", kParityEven},
      {"not a terminal", "/dev/null", kParityEven},
      {"unknown parity code", pty.slave_path(), 5},
  };
  const int descriptors = open_descriptors();
  for (const Case& c : cases) {
    EXPECT_FALSE(port.OpenPath(c.device, 115200, c.parity, 1)) << c.name;
    EXPECT_FALSE(port.IsOpen()) << c.name;
    EXPECT_EQ(open_descriptors(), descriptors) << c.name << ": descriptor leaked";
  }
  EXPECT_FALSE(port.Open(9999, 115200, kParityEven, 1));
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(ComPortTest, PortNumbersNameTheirDevices) {
  EXPECT_EQ(com_port_device_name(1), "/dev/ttyS0");
  EXPECT_EQ(com_port_device_name(12), "/dev/ttyS11");
}

TEST_F(ComPortTest, OpeningAgainReplacesTheFirstOpening) {
  const int descriptors = open_descriptors();
  ASSERT_TRUE(OpenPort(kParityEven, 1));
  EXPECT_EQ(open_descriptors(), descriptors + 1);
  // The same port may open a device it already holds, although a second CComPort is refused it as
  // busy.
  ASSERT_TRUE(OpenPort(kParityNone, 2));
  EXPECT_EQ(open_descriptors(), descriptors + 1) << "the first descriptor was closed";
  EXPECT_TRUE(port.IsOpen());
  const termios t = SlaveSettings();
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  Arrive({1, 2, 3});
  std::uint8_t buffer[3];
  EXPECT_EQ(port.Read(buffer, 3), 3);
}

TEST_F(ComPortTest, ClosedPortDoesNothingAndClosingTwiceIsHarmless) {
  ASSERT_TRUE(OpenPort());
  EXPECT_TRUE(port.Close());
  EXPECT_TRUE(port.Close());
  EXPECT_FALSE(port.IsOpen());
  std::uint8_t buffer[4] = {1, 2, 3, 4};
  EXPECT_EQ(port.Write(buffer, 4), 0);
  EXPECT_EQ(port.Read(buffer, 4), 0);
  EXPECT_EQ(port.BytesWaiting(), 0);
  EXPECT_FALSE(port.PurgeRx());
  EXPECT_FALSE(port.PurgeTx());
  EXPECT_FALSE(port.Purge());
  VirtualClock clock;
  ClockFor<CComPort> scoped(port, clock);
  EXPECT_FALSE(port.ReadWait(buffer, 1, 50));
  EXPECT_GE(clock.TickMs(), 50u) << "a closed port fails only when the time has run out";
}

TEST_F(ComPortTest, WrittenBytesReachThePeer) {
  ASSERT_TRUE(OpenPort());
  const Bytes sent = counting_bytes(3000, 7);  // every byte value, and more than one pty chunk
  EXPECT_EQ(port.Write(sent.data(), static_cast<int>(sent.size())), 3000);
  EXPECT_EQ(pty.Receive(sent.size()), sent);
}

TEST_F(ComPortTest, WriteGivesUpWhenTheLineTakesNothingMore) {
  ASSERT_TRUE(OpenPort());
  // Fill the line towards the box, which never reads, through a second
  // descriptor of the same terminal.
  ASSERT_EQ(fcntl(pty.slave_fd(), F_SETFL, fcntl(pty.slave_fd(), F_GETFL) | O_NONBLOCK), 0);
  // The terminal moves queued bytes on to its other side in the background,
  // so filling goes on until a whole pause passes without any room appearing.
  const Bytes block(4096, 0x33);
  bool took_more = true;
  while (took_more) {
    took_more = false;
    while (write(pty.slave_fd(), block.data(), block.size()) > 0) took_more = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // From here the port's waiting costs no real time. For 50 bytes the limit is 50 + 100 = 150 ms,
  // and the bound of 200 leaves room for the last step to overshoot.
  VirtualClock clock;
  ClockFor<CComPort> scoped(port, clock);
  const Bytes more(50, 0x44);
  EXPECT_EQ(port.Write(more.data(), 50), 0);
  EXPECT_GE(clock.TickMs(), 150u) << "gave up only after n + 100 ms";
  EXPECT_LT(clock.TickMs(), 200u);
}

TEST_F(ComPortTest, ReadTakesAtMostWhatArrivedAndLeavesTheRest) {
  ASSERT_TRUE(OpenPort());
  std::uint8_t buffer[32] = {};
  EXPECT_EQ(port.Read(buffer, 10), 0) << "nothing queued";

  Arrive(counting_bytes(3));
  EXPECT_EQ(port.Read(buffer, 10), 3);
  EXPECT_EQ(Bytes(buffer, buffer + 3), counting_bytes(3));

  Arrive(counting_bytes(25, 100));
  EXPECT_EQ(port.Read(buffer, 10), 10);
  EXPECT_EQ(Bytes(buffer, buffer + 10), counting_bytes(10, 100));
  EXPECT_EQ(port.BytesWaiting(), 15);
  EXPECT_EQ(port.Read(buffer, 32), 15);
  EXPECT_EQ(Bytes(buffer, buffer + 15), counting_bytes(15, 110));
  EXPECT_EQ(port.Read(buffer, 10), 0);
}

TEST_F(ComPortTest, ReadWaitIsAllOrNothing) {
  ASSERT_TRUE(OpenPort());
  VirtualClock clock;
  ClockFor<CComPort> scoped(port, clock);
  std::uint8_t buffer[8] = {};

  EXPECT_TRUE(port.ReadWait(buffer, 0, 100));
  EXPECT_EQ(clock.TickMs(), 0u) << "count 0 succeeds at once";

  Arrive(counting_bytes(3));
  EXPECT_FALSE(port.ReadWait(buffer, 4, 40));
  EXPECT_EQ(port.BytesWaiting(), 3) << "a partial arrival stays queued";

  EXPECT_FALSE(port.ReadWait(buffer, 2, 0)) << "time-out 0 never reads";
  EXPECT_EQ(port.BytesWaiting(), 3);

  // The fourth byte completes the three queued since the start. Getting 0, 1, 2, 3 shows that
  // neither failed wait took a byte away.
  Arrive({3});
  EXPECT_TRUE(port.ReadWait(buffer, 4, 40));
  EXPECT_EQ(Bytes(buffer, buffer + 4), counting_bytes(4));
  EXPECT_EQ(port.BytesWaiting(), 0);
}

TEST_F(ComPortTest, ReadWaitCollectsBytesArrivingDuringTheWait) {
  ASSERT_TRUE(OpenPort());
  std::thread box([this] {
    for (std::uint8_t b = 0; b < 6; ++b) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      pty.Send({b});
    }
  });
  std::uint8_t buffer[6] = {};
  const bool got = port.ReadWait(buffer, 6, 5000);
  // Joined before any assertion, because ASSERT_TRUE returns on failure and destroying a thread
  // that is still joinable ends the whole program.
  box.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(Bytes(buffer, buffer + 6), counting_bytes(6));
}

// The system clock's behaviour, with every wait and sleep recorded.
class SpyClock : public Clock {
 public:
  std::uint32_t TickMs() override {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void SleepMs(std::uint32_t ms) override {
    ++sleeps;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  void SleepUs(std::uint32_t us) override {
    ++sleeps;
    std::this_thread::sleep_for(std::chrono::microseconds(us));
  }
  // Returns nothing, so the caller has to look at the queue to tell bytes from a time-out. A wait
  // is not counted as a sleep.
  void WaitReadable(int fd, std::uint32_t timeout_ms) override {
    waits.push_back(timeout_ms);
    pollfd descriptor{fd, POLLIN, 0};
    ::poll(&descriptor, 1, static_cast<int>(timeout_ms));
  }
  int sleeps = 0;
  std::vector<std::uint32_t> waits;
};

TEST_F(ComPortTest, ReadWaitBlocksOnTheDeviceUntilTheBytesArrive) {
  ASSERT_TRUE(OpenPort());
  SpyClock clock;
  ClockFor<CComPort> scoped(port, clock);
  std::thread box([this] {
    // The delay lets the port start waiting on an empty queue; a byte already there could be read
    // without a wait, and clock.waits would stay empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty.Send({0x5A});
  });
  std::uint8_t byte = 0;
  const bool got = port.ReadWait(&byte, 1, 5000);
  box.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(byte, 0x5A);
  // One wait on the descriptor with (nearly) the whole deadline, woken by
  // the byte; no looks every millisecond.
  EXPECT_EQ(clock.sleeps, 0);
  ASSERT_FALSE(clock.waits.empty());
  EXPECT_LE(clock.waits.size(), 3u);
  EXPECT_GT(clock.waits.front(), 4900u);
}

TEST_F(ComPortTest, ReadWaitForTheRestSleepsTheirWireTimeNotATick) {
  // The port reckons wire time for the line it opened: 9600 baud, 8E1.
  ASSERT_TRUE(OpenPort(kParityEven, 1, 9600));
  // Three of the four bytes are queued before the call, so one is missing and its wire time is the
  // unit of waiting. At 8E1 a character is 1 + 8 + 1 + 1 = 11 bits, and 11 / 9600 s is 1.15 ms.
  Arrive(counting_bytes(3));
  SpyClock clock;
  ClockFor<CComPort> scoped(port, clock);
  std::thread box([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pty.Send({3});
  });
  std::uint8_t buffer[4] = {};
  const bool got = port.ReadWait(buffer, 4, 5000);
  box.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(Bytes(buffer, buffer + 4), counting_bytes(4));
  // Bytes already queued make the descriptor readable at once: instead of
  // spinning on it, the wait sleeps one character time (1.15 ms) at a time.
  EXPECT_TRUE(clock.waits.empty());
  // The byte comes after about 5 ms, so a handful of sleeps is usual. The limit of 500 leaves over
  // half a second for a slow machine and still catches sleeps far shorter than a character time.
  EXPECT_GE(clock.sleeps, 1);
  EXPECT_LT(clock.sleeps, 500);
}

TEST_F(ComPortTest, PurgeDiscardsReceivedData) {
  ASSERT_TRUE(OpenPort());
  // Arrive has seen all 40 bytes queued, so none is still on its way and able to turn up after the
  // purge.
  Arrive(counting_bytes(40));
  EXPECT_TRUE(port.Purge());
  EXPECT_EQ(port.BytesWaiting(), 0);
  Arrive({0xAB});
  std::uint8_t byte = 0;
  EXPECT_EQ(port.Read(&byte, 1), 1);
  EXPECT_EQ(byte, 0xAB) << "data after the purge is kept";
  EXPECT_TRUE(port.PurgeTx());
  EXPECT_TRUE(port.PurgeRx());
}

TEST_F(ComPortTest, ASecondOpenerOfTheDeviceIsToldItIsBusy) {
  ASSERT_TRUE(OpenPort());
  CComPort second;
  // As root TIOCEXCL lets the second opener in; the lock must still keep it out.
  EXPECT_FALSE(second.OpenPath(pty.slave_path(), 115200, kParityEven, 1));
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(second.LastOpenFailure().error, PortOpenError::kBusy);

  Arrive({0x42});
  std::uint8_t byte = 0;
  EXPECT_EQ(port.Read(&byte, 1), 1) << "the first opener keeps working";

  port.Close();
  EXPECT_TRUE(second.OpenPath(pty.slave_path(), 115200, kParityEven, 1)) << "free again once closed";
  EXPECT_EQ(second.LastOpenFailure().error, PortOpenError::kNone);
}

// What another program left on the device: a cooked terminal at 9600 baud.
termios cooked_terminal(int fd) {
  termios t{};
  EXPECT_EQ(tcgetattr(fd, &t), 0);
  t.c_iflag = ICRNL | IXON;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ICANON | ECHO | ISIG;
  t.c_cc[VMIN] = 1;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  EXPECT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  // Read back because tcsetattr succeeds even if only part of the request was taken. The caller
  // thus compares with what the device really holds.
  EXPECT_EQ(tcgetattr(fd, &t), 0);
  return t;
}

// On Linux c_cflag carries speed bits too, so this also notices a speed left changed.
void expect_same_settings(const termios& before, const termios& after) {
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

TEST_F(ComPortTest, ClosingPutsBackTheSettingsTheDeviceHad) {
  const termios before = cooked_terminal(pty.slave_fd());
  ASSERT_TRUE(OpenPort(kParityNone, 1, 250000));
  EXPECT_EQ(line_speed_read(pty.slave_fd()), 250000);
  EXPECT_FALSE(SlaveSettings().c_lflag & ICANON);

  port.Close();
  expect_same_settings(before, SlaveSettings());
  EXPECT_EQ(line_speed_read(pty.slave_fd()), 9600);
}

TEST_F(ComPortTest, ARefusedSpeedLeavesTheDeviceAsItWas) {
  const termios before = cooked_terminal(pty.slave_fd());
  for (int baud : {0, -9600}) {
    EXPECT_FALSE(OpenPort(kParityEven, 1, baud)) << baud;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.LastOpenFailure().error, PortOpenError::kSpeed) << baud;
    EXPECT_EQ(port.LastOpenFailure().speed_taken, -1) << baud;
    expect_same_settings(before, SlaveSettings());
    EXPECT_EQ(line_speed_read(pty.slave_fd()), 9600);
  }
  // Nothing of the refused runs stays behind to spoil the next one.
  EXPECT_TRUE(OpenPort(kParityEven, 1, 115200));
  EXPECT_EQ(line_speed_read(pty.slave_fd()), 115200);
}

// A UART clocked for 115200 baud: it divides that rate by a whole number and
// reports the rate it really makes.
int uart_rate = 0;
bool uart_apply(int, int baud) {
  // Adding half of baud rounds the divisor to the nearest whole number. 12345 gives 121372 / 12345
  // = 9, so 12800 baud is made; 250000 gives 240200 / 250000 = 0, too fast for the clock, and is
  // refused. Zero must not get here, as it would divide by zero.
  const int divisor = (115200 + baud / 2) / baud;
  if (divisor == 0) return false;
  uart_rate = 115200 / divisor;
  return true;
}
// Gives the rate left by the last successful uart_apply, even after a refused one. The descriptor
// is ignored, which is why the test can pass -1 for it.
int uart_read(int) { return uart_rate; }
// A driver that takes any rate and stays where it was.
bool stuck_apply(int, int) { return true; }
int stuck_read(int) { return 9600; }
// A driver that cannot tell its speed.
int blind_read(int) { return -1; }

struct SpeedCase {
  const char* label;
  LineSpeedDriver driver;
  int baud;
  bool accepted;
  int taken;
};

TEST(LineSpeedCheck, TheSpeedReadBackDecides) {
  const LineSpeedDriver uart{uart_apply, uart_read};
  // 9500 baud becomes 9600, about 1.1 % off, and passes; 12345 becomes 12800, about 3.7 % off, and
  // fails, so the tolerance lies between the two. After a refusal the old rate must not be
  // reported: uart_rate still holds 115200 from the row before, yet -1 is expected.
  const SpeedCase cases[] = {
      {"exact rate", uart, 115200, true, 115200},
      {"exact divisor", uart, 9600, true, 9600},
      {"rounded within tolerance", uart, 9500, true, 9600},
      {"rounded too far", uart, 12345, false, 12800},
      {"faster than the clock", uart, 100000, false, 115200},
      {"refused by the driver", uart, 250000, false, -1},
      {"zero is never set", uart, 0, false, -1},
      {"driver keeps its old rate", {stuck_apply, stuck_read}, 115200, false, 9600},
      {"driver cannot say", {stuck_apply, blind_read}, 115200, false, -1},
  };
  for (const SpeedCase& c : cases) {
    // Starts at a value no case expects, so a call that never writes it fails the second check.
    int taken = 0;
    EXPECT_EQ(line_speed_set_checked(-1, c.baud, taken, c.driver), c.accepted) << c.label;
    EXPECT_EQ(taken, c.taken) << c.label;
  }
}

// The plain functions over a link's own port.
class PortFunctionsTest : public ComPortTest {
 protected:
  void SetUp() override {
    ComPortTest::SetUp();
    through_functions = true;
    ASSERT_EQ(stb_open_device(link, pty.slave_path(), 115200, kParityEven, 1), kOk);
  }
  // Runs after the test body, when a scoped clock has already been taken back. A test may have
  // closed the link itself; closing again does no harm.
  void TearDown() override { stb_close_port(link); }
};

TEST_F(PortFunctionsTest, EchoedSendingStopsAtTheFirstBadEcho) {
  VirtualClock clock;  // the per-byte echo wait runs out in virtual time
  ClockFor<Link> scoped(link, clock);
  struct Case {
    const char* name;
    // No thread plays the box: the replies are queued before sending starts, and each echo is
    // taken from the queue. With 'A' then 'X' the first echo matches and the second is wrong, so
    // two bytes went out; with 'Z' first, sending stops after one.
    Bytes replies;  // what the box has answered before the send starts
    ErrorCode code;
    std::size_t bytes_sent;
  };
  const Case cases[] = {
      {"all echoed", {'A', 'B'}, kOk, 2},
      {"no echo", {}, kErrReadData, 1},
      {"wrong echo of the second byte", {'A', 'X'}, kErrEchoMismatch, 2},
      {"wrong echo of the first byte", {'Z', 'B'}, kErrEchoMismatch, 1},
  };
  const Bytes text = {'A', 'B'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A send stopped at its first byte leaves the second reply unread, and without the purge a
    // following case would take it for its own first echo.
    ASSERT_EQ(stb_purge(link), kOk);
    if (!c.replies.empty()) Arrive(c.replies);
    EXPECT_EQ(stb_send_echoed(link, text.data(), 2, 20), c.code);
    // Two bytes are asked for even where one is expected, so a byte sent after the bad echo would
    // show.
    EXPECT_EQ(pty.Receive(2, 200), Bytes(text.begin(), text.begin() + static_cast<long>(c.bytes_sent)));
  }
}

TEST_F(PortFunctionsTest, ResultCodesOfThePlainFunctions) {
  VirtualClock clock;
  ClockFor<Link> scoped(link, clock);
  std::uint8_t buffer[4] = {};
  // The functions do not share one convention: stb_read_wait gives 0 for success and 1 when the
  // time runs out, while the write functions give the number of bytes written, so their 0 means
  // failure.
  EXPECT_EQ(stb_read_wait(link, buffer, 2, 10), 1);
  Arrive({9, 8});
  EXPECT_EQ(stb_read_wait(link, buffer, 2, 10), 0);
  EXPECT_EQ(stb_read(link, buffer, 4), 0);
  EXPECT_EQ(stb_write_char(link, 0x55), 1);
  // The buffer still holds 9 and 8 from the wait above, as stb_read found nothing queued to put
  // over them.
  EXPECT_EQ(stb_write(link, buffer, 2), 2);
  EXPECT_EQ(pty.Receive(3), (Bytes{0x55, 9, 8}));
  EXPECT_EQ(stb_purge(link), 0);
  EXPECT_EQ(stb_purge_tx(link), 0);
  EXPECT_EQ(stb_close_port(link), 0);
  EXPECT_EQ(stb_purge(link), 1) << "nothing to purge on a closed port";
  EXPECT_EQ(stb_purge_tx(link), 1);
  EXPECT_EQ(stb_write_char(link, 0x55), 0);
}

TEST(PortFunctions, MissingDeviceGivesCode2AndClosingStillSucceeds) {
  Link link;
  EXPECT_EQ(stb_open_device(link, "/dev/no-such-serial-device", 115200, kParityEven, 1), kErrCannotConnectPort);
  EXPECT_EQ(stb_open_port(link, 9999, 115200, kParityEven, 1), kErrCannotConnectPort);
  EXPECT_FALSE(link.port().IsOpen());
  EXPECT_EQ(stb_close_port(link), kOk);
}

}  // namespace
