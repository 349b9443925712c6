// Reading a USB adapter's identity out of a Windows device instance id; plain
// text work, built everywhere so that its tests run on Linux too.
#include <cctype>
#include <cstdlib>

#include "link/port_discovery.h"

namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The four hex digits after `key` ("VID_"); nothing when they are not there.
std::optional<std::uint16_t> hex_after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos || text.size() < at + key.size() + 4) return std::nullopt;
  std::uint16_t value = 0;
  for (std::size_t i = at + key.size(); i < at + key.size() + 4; ++i) {
    const char c = text[i];
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
    value = static_cast<std::uint16_t>(value * 16 + (std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0' : c - 'A' + 10));
  }
  return value;
}

}  // namespace

std::optional<UsbIdentity> usb_identity_from_instance_id(const std::string& instance_id) {
  const std::string id = upper(instance_id);
  const bool usb = id.rfind("USB\\", 0) == 0;
  const bool ftdi = id.rfind("FTDIBUS\\", 0) == 0;
  if (!usb && !ftdi) return std::nullopt;
  const std::optional<std::uint16_t> vendor = hex_after(id, "VID_");
  const std::optional<std::uint16_t> product = hex_after(id, "PID_");
  if (!vendor || !product) return std::nullopt;
  UsbIdentity identity;
  identity.ids = UsbIds{*vendor, *product};
  const std::size_t first = instance_id.find('\\');
  if (usb) {
    // USB\VID_xxxx&PID_xxxx\SERIAL: the third part is the device's serial
    // number, unless Windows made one up from the port's place ("5&1a2b&0&2").
    const std::size_t second = instance_id.find('\\', first + 1);
    if (second != std::string::npos) {
      const std::string tail = instance_id.substr(second + 1);
      if (!tail.empty() && tail.find('&') == std::string::npos) identity.serial_number = tail;
    }
  } else {
    // FTDIBUS\VID_xxxx+PID_xxxx+SERIALA\0000: the serial number with the
    // letter of the chip's port behind it.
    const std::size_t second_plus = instance_id.find('+', instance_id.find('+') + 1);
    const std::size_t end = instance_id.find('\\', first + 1);
    if (second_plus != std::string::npos && end != std::string::npos && end > second_plus + 2) {
      identity.serial_number = instance_id.substr(second_plus + 1, end - second_plus - 2);
    }
  }
  return identity;
}
