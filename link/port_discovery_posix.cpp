// The serial ports of a Linux machine, from libserialport where the build has it.
#if defined(STB_HAVE_LIBSERIALPORT)
#include <libserialport.h>
#endif

#include "link/port_discovery.h"

#if defined(STB_HAVE_LIBSERIALPORT)

namespace {

// The library returns null for a detail it does not have, and a std::string must not be built from
// null.
std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string{}; }

// The library's strings belong to its port list; copying them here lets the result outlive that
// list.
SerialPortInfo describe(const sp_port* port) {
  SerialPortInfo info;
  info.path = text_or_empty(sp_get_port_name(port));
  info.description = text_or_empty(sp_get_port_description(port));
  if (sp_get_port_transport(port) == SP_TRANSPORT_USB) {
    info.manufacturer = text_or_empty(sp_get_port_usb_manufacturer(port));
    info.product = text_or_empty(sp_get_port_usb_product(port));
    info.serial_number = text_or_empty(sp_get_port_usb_serial(port));
    int vendor = 0;
    int product = 0;
    // The ids are set together or not at all, so an adapter without them is not shown as 0:0.
    if (sp_get_port_usb_vid_pid(port, &vendor, &product) == SP_OK) {
      info.usb_ids = UsbIds{static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)};
    }
  }
  return info;
}

// Owns the list the library hands out.
class PortList {
 public:
  PortList() {
    // Null marks a failed listing; the destructor and the loop in platform_serial_ports both test
    // for it.
    if (sp_list_ports(&ports_) != SP_OK) ports_ = nullptr;
  }
  ~PortList() {
    if (ports_) sp_free_port_list(ports_);
  }
  // A copy would free the same list twice.
  PortList(const PortList&) = delete;
  PortList& operator=(const PortList&) = delete;
  sp_port** begin() const { return ports_; }

 private:
  sp_port** ports_ = nullptr;
};

}  // namespace

std::vector<SerialPortInfo> platform_serial_ports() {
  std::vector<SerialPortInfo> found;
  PortList list;
  // The list ends with a null entry.
  for (sp_port** port = list.begin(); port && *port; ++port) found.push_back(describe(*port));
  return found;
}

#else

std::vector<SerialPortInfo> platform_serial_ports() { return {}; }

#endif
