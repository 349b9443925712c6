// A USB adapter's identity out of Windows device instance ids.
#include <gtest/gtest.h>

#include "link/port_discovery.h"

namespace {

TEST(UsbIdentityFromInstanceId, ReadsIdsAndSerialNumberOfEachForm) {
  struct Case {
    const char* id;
    bool usb;
    UsbIds ids;
    const char* serial;
  };
  const Case cases[] = {
      {"USB\\VID_0403&PID_6001\\A50285BI", true, {0x0403, 0x6001}, "A50285BI"},
      {"usb\\vid_10c4&pid_ea60\\0001", true, {0x10C4, 0xEA60}, "0001"},
      // Windows makes an id up for a device without a serial number.
      {"USB\\VID_1A86&PID_7523\\5&1D9C2B3A&0&2", true, {0x1A86, 0x7523}, ""},
      // An interface of a composite device: the serial number is its parent's.
      {"USB\\VID_2341&PID_0043&MI_00\\6&2F8E3D1&0&0000", true, {0x2341, 0x0043}, ""},
      {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", true, {0x0403, 0x6001}, "A50285BI"},
      {"ACPI\\PNP0501\\1", false, {}, ""},
      {"USB\\VID_04XX&PID_6001\\A1", false, {}, ""},
      {"USB\\ROOT_HUB30\\4&1234&0&0", false, {}, ""},
      {"", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::optional<UsbIdentity> identity = usb_identity_from_instance_id(c.id);
    ASSERT_EQ(identity.has_value(), c.usb);
    if (!c.usb) continue;
    EXPECT_EQ(identity->ids, c.ids);
    EXPECT_EQ(identity->serial_number, c.serial);
  }
}

}  // namespace
