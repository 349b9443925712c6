// Low-latency mode against a fake of the driver interface: what is asked
// for, what is put back on closing, and the one warning when it cannot.
#include "link/low_latency.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "link/com_port.h"
#include "link/link.h"
#include "tests/link/log_capture.h"
#include "tests/link/pty_pair.h"

namespace {

// A driver whose settings live in memory; every write is recorded.
class FakeSerialDriver : public SerialDriverControl {
 public:
  SerialAdapterInfo info;
  bool has_flag = true;
  bool flag = false;
  bool flag_writable = true;
  bool has_timer = true;
  std::uint32_t timer_ms = 16;
  bool timer_writable = true;
  std::vector<std::string> writes;
  // Whether the descriptor was still open at each flag write.
  std::vector<bool> fd_open_at_flag_write;
  // A system that keeps the settings from the tool (Windows): where they are.
  std::string elsewhere;

  SerialAdapterInfo Describe(const std::string&) override { return info; }
  bool ReadLowLatencyFlag(int, bool* on) override {
    if (!has_flag) return false;
    *on = flag;
    return true;
  }
  // Every attempt is noted before the permission is looked at, so a refused write shows in the
  // list too. fcntl gives -1 for a descriptor already closed, which tells whether the write came
  // in time.
  bool WriteLowLatencyFlag(int fd, bool on) override {
    fd_open_at_flag_write.push_back(fcntl(fd, F_GETFD) != -1);
    writes.push_back(std::string("flag ") + (on ? "on" : "off"));
    if (!flag_writable) return false;
    flag = on;
    return true;
  }
  // Answers only for the terminal name in info, so asking with a wrong name looks like an adapter
  // without a timer, and the value is left untouched.
  bool ReadLatencyTimer(const std::string& tty, std::uint32_t* ms) override {
    if (!has_timer || tty != info.tty_name) return false;
    *ms = timer_ms;
    return true;
  }
  bool WriteLatencyTimer(const std::string& tty, std::uint32_t ms) override {
    writes.push_back("timer " + tty + " " + std::to_string(ms));
    if (!timer_writable) return false;
    timer_ms = ms;
    return true;
  }
  std::string LatencySetElsewhere() const override { return elsewhere; }
};

SerialAdapterInfo ftdi() { return {"ttyUSB7", true, "ftdi_sio"}; }

struct LowLatencyCase {
  const char* name;
  FakeSerialDriver driver;
  // While open:
  bool low_latency;
  std::uint32_t adapter_latency_ms;
  // The lists are compared whole, so order counts: opening sets the flag and then the timer,
  // closing undoes them the other way round.
  std::vector<std::string> writes_on_open;
  // After Restore:
  std::vector<std::string> writes_on_close;
  bool flag_after;
  std::uint32_t timer_after;
  bool warns;
};

FakeSerialDriver driver_with(SerialAdapterInfo info, bool flag, std::uint32_t timer) {
  FakeSerialDriver d;
  d.info = std::move(info);
  d.flag = flag;
  d.timer_ms = timer;
  return d;
}

std::vector<LowLatencyCase> low_latency_cases() {
  std::vector<LowLatencyCase> cases;
  // The flag is off and the timer at 16, so opening writes both, and closing writes back 16 and
  // then off, the values it found.
  cases.push_back({"ftdi_at_16ms_is_lowered_and_restored", driver_with(ftdi(), false, 16), true, 1,
                   {"flag on", "timer ttyUSB7 1"}, {"timer ttyUSB7 16", "flag off"}, false, 16, false});
  // Nothing written on opening means nothing to undo: closing must not switch off a flag that was
  // already on before.
  cases.push_back({"already_low_is_left_alone", driver_with(ftdi(), true, 1), true, 1, {}, {}, true, 1, false});
  FakeSerialDriver no_permission = driver_with(ftdi(), false, 16);
  // The flag goes on but the timer write is refused, so the timer stays at 16 ms and low latency
  // does not count as reached. Closing undoes only the write that worked.
  no_permission.timer_writable = false;
  cases.push_back({"timer_without_permission_stays", no_permission, false, 16, {"flag on", "timer ttyUSB7 1"},
                   {"flag off"}, false, 16, true});
  FakeSerialDriver refused_flag = driver_with(ftdi(), false, 16);
  // The reverse: the timer drops to 1, but without the flag this still does not count as low
  // latency and still warns.
  refused_flag.flag_writable = false;
  cases.push_back({"refused_flag", refused_flag, false, 1, {"flag on", "timer ttyUSB7 1"}, {"timer ttyUSB7 16"},
                   false, 16, true});
  FakeSerialDriver no_timer = driver_with({"ttyACM0", true, "cdc_acm"}, false, 0);
  // The flag alone is enough for low latency here, while the adapter, being USB, is reckoned at
  // kUnknownAdapterLatencyMs. The 0 given for the timer cannot be read, and the test skips its
  // check of timer_after.
  no_timer.has_timer = false;
  cases.push_back({"usb_without_a_timer_counts_as_16ms", no_timer, true, kUnknownAdapterLatencyMs, {"flag on"},
                   {"flag off"}, false, 0, false});
  FakeSerialDriver pseudo_terminal;
  pseudo_terminal.has_flag = false;
  pseudo_terminal.has_timer = false;
  cases.push_back({"pseudo_terminal_has_neither", pseudo_terminal, false, 0, {}, {}, false, 16, true});
  FakeSerialDriver native = driver_with({"ttyS0", false, "serial8250"}, false, 0);
  native.has_timer = false;
  cases.push_back({"native_uart_gets_the_flag", native, true, 0, {"flag on"}, {"flag off"}, false, 0, false});
  // Where the settings are the user's to change: nothing is touched, an
  // adapter is taken at its usual timer and the user told where to lower it.
  FakeSerialDriver set_elsewhere = driver_with({"COM7", true, ""}, false, 16);
  // The fake would accept both writes, so the empty lists show that a text here keeps the mode
  // from trying. The board port below is no USB adapter, has no timer to lower, and so counts as
  // low latency without a warning.
  set_elsewhere.elsewhere = "set in Device Manager";
  cases.push_back({"adapter_whose_timer_is_set_elsewhere", set_elsewhere, false, kUnknownAdapterLatencyMs, {}, {},
                   false, 16, true});
  FakeSerialDriver board_port = driver_with({"COM1", false, ""}, false, 0);
  board_port.elsewhere = "set in Device Manager";
  cases.push_back({"board_port_where_settings_are_elsewhere", board_port, true, 0, {}, {}, false, 0, false});
  return cases;
}

class LowLatencyModeTest : public ::testing::TestWithParam<LowLatencyCase> {
 protected:
  PtyPair pty;  // any open descriptor will do for the fake
};

TEST_P(LowLatencyModeTest, AsksForLowLatencyAndPutsBackWhatItFound) {
  // A copy, since the parameter is const and the mode changes its driver. The mode works on this
  // very driver, so it must be gone before the copy is.
  LowLatencyCase c = GetParam();
  ASSERT_TRUE(pty.ok());
  LogCapture log;
  // A device name of its own per case: the warning comes once per device.
  const std::string device = std::string("/dev/fake-") + c.name;
  {
    LowLatencyMode mode(c.driver);
    mode.SetLogSink(log.sink());
    mode.Engage(pty.slave_fd(), device);
    EXPECT_EQ(mode.state().low_latency, c.low_latency);
    EXPECT_EQ(mode.state().adapter_latency_ms(), c.adapter_latency_ms);
    EXPECT_EQ(c.driver.writes, c.writes_on_open);
    EXPECT_EQ(mode.state().problem.empty(), c.low_latency);
    c.driver.writes.clear();
    mode.Restore();
    EXPECT_EQ(c.driver.writes, c.writes_on_close);
    mode.Restore();
    EXPECT_EQ(c.driver.writes, c.writes_on_close) << "a second restore writes nothing";
    // The state seen while open stays readable after closing.
    EXPECT_EQ(mode.state().low_latency, c.low_latency);

    // Opening the same device again does not warn again.
    mode.Engage(pty.slave_fd(), device);
  }
  // The second Engage was not followed by a Restore, so these values show that destroying the mode
  // puts the settings back as well: in the first case the timer goes 16, 1, 16, then 1 again and
  // back to 16.
  EXPECT_EQ(c.driver.flag, c.flag_after);
  if (c.driver.has_timer) {
    EXPECT_EQ(c.driver.timer_ms, c.timer_after);
  }
  ASSERT_EQ(log.entries().size(), c.warns ? 1u : 0u);
  if (c.warns) {
    EXPECT_EQ(log.entries()[0].level, 1u);
    EXPECT_NE(log.entries()[0].text.find(device), std::string::npos) << log.entries()[0].text;
    if (!c.driver.elsewhere.empty()) {
      EXPECT_NE(log.entries()[0].text.find(c.driver.elsewhere), std::string::npos) << log.entries()[0].text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, LowLatencyModeTest, ::testing::ValuesIn(low_latency_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LowLatencyDescription, SaysWhatTheAdapterIsAndWhetherLowLatencyIsOn) {
  LowLatencyState state;
  EXPECT_EQ(low_latency_description(state), "not opened");
  state.engaged = true;
  state.adapter = ftdi();
  state.flag_on = true;
  state.has_timer = true;
  state.timer_ms = 1;
  state.low_latency = true;
  EXPECT_EQ(low_latency_description(state), "USB adapter ftdi_sio, low latency on (latency timer 1 ms)");
  state.low_latency = false;
  state.timer_ms = 16;
  state.problem = "no permission to set the latency timer";
  EXPECT_EQ(low_latency_description(state),
            "USB adapter ftdi_sio, low latency off (latency timer 16 ms): no permission to set the latency timer");
}

TEST(LowLatencyDescription, PortListShowsTheAdapterWithoutOpeningIt) {
  FakeSerialDriver driver = driver_with(ftdi(), false, 16);
  // The fake gives its timer only for the name ttyUSB7, so the 16 ms also shows that the
  // terminal's name, and not the path, was asked for.
  EXPECT_EQ(adapter_summary(driver, "/dev/ttyUSB7"), "USB adapter ftdi_sio, latency timer 16 ms");
  EXPECT_TRUE(driver.writes.empty());
  driver.info = {"ttyS0", false, "serial8250"};
  driver.has_timer = false;
  EXPECT_EQ(adapter_summary(driver, "/dev/ttyS0"), "serial port serial8250");
  driver.info = {};
  EXPECT_EQ(adapter_summary(driver, "/dev/pts/3"), "pseudo-terminal or other device");
}

TEST(ComPortLowLatency, OpenEngagesAndCloseRestoresWhileTheDeviceIsOpen) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // Declared outside the block so that it outlives the port, which may still use the driver while
  // it is being destroyed.
  FakeSerialDriver driver = driver_with(ftdi(), false, 16);
  {
    CComPort port;
    port.UseSerialDriver(driver);
    ASSERT_TRUE(port.OpenPath(pty.slave_path(), 115200, kParityEven, 1));
    EXPECT_TRUE(port.low_latency().low_latency);
    EXPECT_EQ(port.low_latency().adapter.driver, "ftdi_sio");
    EXPECT_TRUE(driver.flag);
    EXPECT_EQ(driver.timer_ms, 1u);
    ComPortStream stream(port);
    EXPECT_EQ(stream.AdapterLatencyMs(), 1u);
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(driver.flag);
    EXPECT_EQ(driver.timer_ms, 16u);
    // Closing restores on the open descriptor, before it is closed.
    ASSERT_EQ(driver.fd_open_at_flag_write.size(), 2u);
    // Entry 0 is the switch-on at opening and entry 1 the switch-off at closing. The flag is
    // reached through the descriptor, so a restore after the close could not work.
    EXPECT_TRUE(driver.fd_open_at_flag_write[1]);
    // Emptied so that anything the port's destructor wrote would be seen below.
    driver.writes.clear();
  }
  EXPECT_TRUE(driver.writes.empty()) << "destroying a closed port restores nothing twice";
}

// The warning goes to the log of the link whose port could not get low
// latency, and to no other.
TEST(LinkLowLatency, WarningGoesToTheOwningLinksLogOnly) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  FakeSerialDriver refusing = driver_with(ftdi(), false, 16);
  refusing.flag_writable = false;
  // The logs and the driver are declared before the links and so outlive them; each sink points
  // into its log and must not be called once that is gone.
  LogCapture opened_log;
  LogCapture other_log;
  Link opened;
  Link other;
  // The sinks are set before opening, since the warning is given while the port opens and would
  // otherwise miss the log.
  opened.SetLogSink(opened_log.sink());
  other.SetLogSink(other_log.sink());
  opened.port().UseSerialDriver(refusing);
  ASSERT_TRUE(opened.port().OpenPath(pty.slave_path(), 115200, kParityEven, 1));
  ASSERT_EQ(opened_log.entries().size(), 1u);
  EXPECT_EQ(opened_log.entries()[0].level, 1u);
  EXPECT_NE(opened_log.entries()[0].text.find("->Warning:No low latency on " + pty.slave_path()), std::string::npos)
      << opened_log.entries()[0].text;
  EXPECT_TRUE(other_log.entries().empty());
  opened.port().Close();
}

}  // namespace
