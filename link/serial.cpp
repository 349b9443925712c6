/*
 * Opens a link's line, moves bytes over it and closes it, whether an attached stream, a network
 * port or the local serial port carries them. Opening first drops the earlier network port and its
 * recorded failure, then tries the new line, and on success line_opened sets the waits to suit it.
 * The read, write and purge functions keep no state of their own and hand on to link.stream(),
 * using link.clock() where they wait.
 */
#include "link/serial.h"

#include "link/com_port.h"
#include "link/network_port.h"
#include "link/timing_table.h"

void stb_attach_stream(Link& link, ByteStream* stream) { link.Attach(stream); }
ByteStream& stb_stream(Link& link) { return link.stream(); }

namespace {

// The waits of both generations are reckoned for the line just opened.
ErrorCode line_opened(Link& link, bool opened, int baud, int parity, int stop_bits) {
  // A failed open leaves the link's timing as it was.
  if (!opened) return kErrCannotConnectPort;
  LineTiming line;
  // A negative rate becomes 0; a bare cast would turn -1 into 4294967295.
  line.baud = baud > 0 ? static_cast<std::uint32_t>(baud) : 0;
  line.bits_per_char = line_bits_per_char(parity, stop_bits);
  line.adapter_latency_ms = link.stream().AdapterLatencyMs();
  link.SetTiming(line);
  return kOk;
}

}  // namespace

ErrorCode stb_open_port(Link& link, int port, int baud, int parity, int stop_bits) {
  link.UseNetworkPort(nullptr);
  link.network_failure = PortOpenFailure{};
  // With a stream attached the local port is not touched and opening counts as done.
  const bool opened = link.attached() || link.port().Open(port, baud, parity, stop_bits);
  return line_opened(link, opened, baud, parity, stop_bits);
}

namespace {

// "socket://HOST:PORT" or "rfc2217://HOST:PORT" in place of a device.
bool open_network_port(Link& link, const std::string& text, int baud, int parity, int stop_bits) {
  link.UseNetworkPort(nullptr);
  link.network_failure = PortOpenFailure{};
  const std::optional<NetworkPortAddress> address = parse_network_port(text);
  if (!address) {
    link.network_failure.error = PortOpenError::kBadAddress;
    return false;
  }
  auto port = std::make_unique<NetworkPort>();
  // On failure the local `port` is destroyed here and the link keeps only the reason.
  if (!port->Open(*address, NetworkLine{baud, parity, stop_bits}, link.network_failure)) return false;
  const std::string notice = "The port server " + address->HostPort() + " closed the connection.";
  // The text is copied because `address` ends with this function; the link is held by reference
  // and must outlive the notice.
  port->SetLostNotice([&link, notice] { link.LogError(notice.c_str()); });
  link.UseNetworkPort(std::move(port));
  return true;
}

}  // namespace

ErrorCode stb_open_device(Link& link, const std::string& device, int baud, int parity, int stop_bits) {
  // An attached stream comes before a network address: no connection is then made, and only the
  // timing is set.
  if (!link.attached() && names_network_port(device)) {
    return line_opened(link, open_network_port(link, device, baud, parity, stop_bits), baud, parity, stop_bits);
  }
  link.UseNetworkPort(nullptr);
  link.network_failure = PortOpenFailure{};
  const bool opened = link.attached() || link.port().OpenPath(device, baud, parity, stop_bits);
  return line_opened(link, opened, baud, parity, stop_bits);
}

std::string stb_device_name(int port) { return com_port_device_name(port); }

PortOpenFailure stb_port_open_failure(Link& link) {
  if (link.attached()) return PortOpenFailure{};
  // A network failure stays recorded until the next open clears it, so it is looked at before the
  // local port's own.
  if (link.network_failure.error != PortOpenError::kNone) return link.network_failure;
  return link.port().LastOpenFailure();
}

ErrorCode stb_close_port(Link& link) {
  link.UseNetworkPort(nullptr);
  if (!link.attached()) link.port().Close();
  link.SetTiming(LineTiming{});
  return kOk;
}

// Does not tell whether anything came; the caller finds out by reading.
void stb_wait_readable(Link& link, std::uint32_t timeout_ms) { link.stream().WaitForMore(1, timeout_ms, link.clock()); }

int stb_read(Link& link, std::uint8_t* buffer, int max) { return link.stream().Read(buffer, max); }

ErrorCode stb_read_wait(Link& link, std::uint8_t* buffer, int count, std::uint32_t timeout_ms) {
  return byte_stream_read_wait(link.stream(), link.clock(), buffer, count, timeout_ms) ? kOk : kErrGeneric;
}

int stb_write(Link& link, const std::uint8_t* bytes, int count) { return link.stream().Write(bytes, count); }

int stb_write_char(Link& link, std::uint8_t byte) { return stb_write(link, &byte, 1); }

// Sends one byte at a time and goes on only after its echo matches. The timeout is per byte: 10
// bytes at 100 ms may wait nearly a second in all. On an error the earlier bytes have already gone
// out.
ErrorCode stb_send_echoed(Link& link, const std::uint8_t* bytes, int count, std::uint32_t timeout_ms) {
  for (int i = 0; i < count; ++i) {
    if (stb_write(link, &bytes[i], 1) != 1) return kErrSendData;
    std::uint8_t echo = 0;
    if (stb_read_wait(link, &echo, 1, timeout_ms) != kOk) return kErrReadData;
    if (echo != bytes[i]) return kErrEchoMismatch;
  }
  return kOk;
}

// 0, or kErrGeneric when neither side of the line could be cleared.
ErrorCode stb_purge(Link& link) {
  ByteStream& s = link.stream();
  if (s.PurgeRx()) return kOk;
  return s.PurgeTx() ? kOk : kErrGeneric;
}

ErrorCode stb_purge_tx(Link& link) { return link.stream().PurgeTx() ? kOk : kErrGeneric; }
