// Feeds arbitrary bytes as what a network port server sends on an
// rfc2217:// port: telnet commands, option negotiations, COM port
// subnegotiations and escaped data, cut into pieces at points the input
// chooses. Checks that the box's bytes never outgrow what came in, that
// every answer the port sends back is well-formed telnet, and that the
// box's own data, whatever it holds, comes through a telnet round trip
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/network_port.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;

// What the port sends never ends inside an IAC sequence: each IAC is
// followed by its command byte.
bool ends_cleanly(const Bytes& wire) {
  std::size_t i = 0;
  bool in_sub = false;
  while (i < wire.size()) {
    if (wire[i] != kIac) {
      ++i;
      continue;
    }
    if (i + 1 >= wire.size()) return false;
    const std::uint8_t command = wire[i + 1];
    if (command == kSb) in_sub = true;
    if (command == kSe) in_sub = false;
    i += (command >= 251 && command <= 254) ? 3 : 2;  // WILL WONT DO DONT carry an option
  }
  return i == wire.size() && !in_sub;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t piece = static_cast<std::uint8_t>(data[0] % 17 + 1);  // bytes per Receive
  data += 1;
  size -= 1;

  Bytes answers;
  TelnetComPort port([&answers](const std::uint8_t* bytes, std::size_t count) {
    answers.insert(answers.end(), bytes, bytes + count);
  });
  port.Start();
  port.SetLine(NetworkLine{115200, 2, 1});
  port.Purge(true, true);
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t count = size - at < piece ? size - at : piece;
    port.Receive(data + at, count);
    if (port.data.size() > at + count) std::abort();
  }
  if (!ends_cleanly(answers)) std::abort();

  // The input as the box's data: out through one port, in through another.
  Bytes wire;
  TelnetComPort sender([&wire](const std::uint8_t* bytes, std::size_t count) { wire.insert(wire.end(), bytes, bytes + count); });
  sender.Send(data, size);
  std::size_t doubled = 0;
  for (std::size_t i = 0; i < size; ++i) doubled += data[i] == kIac ? 1 : 0;
  if (wire.size() != size + doubled) std::abort();
  TelnetComPort receiver([](const std::uint8_t*, std::size_t) {});
  for (std::size_t at = 0; at < wire.size(); at += piece) {
    receiver.Receive(wire.data() + at, wire.size() - at < piece ? wire.size() - at : piece);
  }
  if (receiver.data != Bytes(data, data + size)) std::abort();
  return 0;
}
