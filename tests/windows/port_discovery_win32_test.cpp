// The COM ports SetupAPI lists, with USB adapters registered for the test in
// the device tree (the Ports class, a PortName, a USB instance id), as the
// adapter's driver registers them: found with their ids and serial numbers,
// named by `usb:SERIAL` and `VID:PID`, and described as USB adapters. Runs
// under Wine, whose prefix lets the test register devices; where that is
// refused (Windows without administrator rights) it is skipped.
#include <windows.h>
// After windows.h:
#include <devguid.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "link/low_latency.h"
#include "link/port_discovery.h"
#include "session/port_choice.h"

namespace {

// A device of the Ports class, removed again at the end of the test.
class RegisteredPort {
 public:
  RegisteredPort(const char* instance_id, const char* port_name, const char* friendly_name)
      : set_(SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr)) {
    device_.cbSize = sizeof device_;
    if (set_ == INVALID_HANDLE_VALUE ||
        !SetupDiCreateDeviceInfoA(set_, instance_id, &GUID_DEVCLASS_PORTS, nullptr, nullptr, 0, &device_) ||
        !SetupDiRegisterDeviceInfo(set_, &device_, 0, nullptr, nullptr, nullptr)) {
      return;
    }
    registered_ = true;
    const HKEY key = SetupDiCreateDevRegKeyA(set_, &device_, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    if (key == INVALID_HANDLE_VALUE) return;
    const bool named = RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(port_name),
                                      static_cast<DWORD>(std::strlen(port_name) + 1)) == ERROR_SUCCESS;
    RegCloseKey(key);
    ok_ = named && SetupDiSetDeviceRegistryPropertyA(set_, &device_, SPDRP_FRIENDLYNAME,
                                                     reinterpret_cast<const BYTE*>(friendly_name),
                                                     static_cast<DWORD>(std::strlen(friendly_name) + 1));
  }
  ~RegisteredPort() {
    if (registered_) SetupDiRemoveDevice(set_, &device_);
    if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
  }
  RegisteredPort(const RegisteredPort&) = delete;
  RegisteredPort& operator=(const RegisteredPort&) = delete;
  bool ok() const { return ok_; }

 private:
  HDEVINFO set_;
  SP_DEVINFO_DATA device_{};
  bool registered_ = false;
  bool ok_ = false;
};

const SerialPortInfo* Find(const std::vector<SerialPortInfo>& ports, const std::string& path) {
  const auto found =
      std::find_if(ports.begin(), ports.end(), [&path](const SerialPortInfo& p) { return p.path == path; });
  return found == ports.end() ? nullptr : &*found;
}

class RegisteredAdapters : public ::testing::Test {
 protected:
  RegisteredPort ftdi{"USB\\VID_0403&PID_6001\\A50285BI", "COM41", "USB Serial Port (COM41)"};
  // A second adapter of the same kind: VID:PID alone no longer names one.
  RegisteredPort ftdi_twin{"USB\\VID_0403&PID_6001\\B71123XQ", "COM42", "USB Serial Port (COM42)"};
  RegisteredPort cp210x{"USB\\VID_10C4&PID_EA60\\0001", "COM43", "Silicon Labs CP210x (COM43)"};
  RegisteredPort board{"ACPI\\PNP0501\\7", "COM44", "Communications Port (COM44)"};

  void SetUp() override {
    if (!ftdi.ok() || !ftdi_twin.ok() || !cp210x.ok() || !board.ok()) {
      GTEST_SKIP() << "this system does not let the test register devices";
    }
  }
};

TEST_F(RegisteredAdapters, AreListedWithTheirIdsSerialNumbersAndNames) {
  const std::vector<SerialPortInfo> ports = list_serial_ports();
  struct Case {
    const char* path;
    const char* description;
    bool usb;
    UsbIds ids;
    const char* serial;
  };
  const Case cases[] = {
      {"COM41", "USB Serial Port (COM41)", true, {0x0403, 0x6001}, "A50285BI"},
      {"COM42", "USB Serial Port (COM42)", true, {0x0403, 0x6001}, "B71123XQ"},
      {"COM43", "Silicon Labs CP210x (COM43)", true, {0x10C4, 0xEA60}, "0001"},
      {"COM44", "Communications Port (COM44)", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const SerialPortInfo* port = Find(ports, c.path);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->description, c.description);
    ASSERT_EQ(port->usb_ids.has_value(), c.usb);
    if (c.usb) {
      EXPECT_EQ(port->usb_ids->vendor, c.ids.vendor);
      EXPECT_EQ(port->usb_ids->product, c.ids.product);
    }
    EXPECT_EQ(port->serial_number, c.serial);
    // What the port column says and what the waits allow for.
    EXPECT_EQ(system_serial_driver().Describe(c.path).usb, c.usb);
    EXPECT_EQ(adapter_summary(system_serial_driver(), c.path), c.usb ? "USB adapter" : "serial port");
  }
}

TEST_F(RegisteredAdapters, AreNamedBySerialNumberOrByTheirIdsWhereOnlyOneHasThem) {
  const std::vector<SerialPortInfo> ports = list_serial_ports();
  struct Case {
    const char* name;
    const char* device;  // empty: refused
  };
  const Case cases[] = {
      {"usb:A50285BI", "COM41"},
      {"USB:B71123XQ", "COM42"},
      {"10c4:ea60", "COM43"},
      {"0403:6001", ""},  // two adapters have these ids
      {"usb:NOSUCHONE", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PortLookup lookup = resolve_port_name(c.name, ports);
    if (*c.device != '\0') {
      EXPECT_TRUE(lookup.ok()) << lookup.problem;
      EXPECT_EQ(lookup.device, c.device);
    } else {
      EXPECT_FALSE(lookup.ok());
      // The refusal lists what is there, so the user can pick.
      EXPECT_NE(lookup.problem.find("COM41"), std::string::npos) << lookup.problem;
    }
  }
}

}  // namespace
