#include "link/serial.h"

#include "link/com_port.h"
#include "link/timing_table.h"

namespace {

ComPortStream port_stream(g_port);
ByteStream* attached = nullptr;

}  // namespace

void stb_attach_stream(ByteStream* stream) { attached = stream; }
ByteStream& stb_stream() { return attached ? *attached : port_stream; }

namespace {

// The waits of both generations are reckoned for the line just opened.
ErrorCode line_opened(bool opened, int baud, int parity, int stop_bits) {
  if (!opened) return kErrCannotConnectPort;
  LineTiming line;
  line.baud = baud > 0 ? static_cast<std::uint32_t>(baud) : 0;
  line.bits_per_char = line_bits_per_char(parity, stop_bits);
  line.adapter_latency_ms = stb_stream().AdapterLatencyMs();
  line_timing_set(line);
  return kOk;
}

}  // namespace

ErrorCode stb_open_port(int port, int baud, int parity, int stop_bits) {
  const bool opened = attached != nullptr || g_port.Open(port, baud, parity, stop_bits);
  return line_opened(opened, baud, parity, stop_bits);
}

ErrorCode stb_open_device(const std::string& device, int baud, int parity, int stop_bits) {
  const bool opened = attached != nullptr || g_port.OpenPath(device, baud, parity, stop_bits);
  return line_opened(opened, baud, parity, stop_bits);
}

std::string stb_device_name(int port) { return com_port_device_name(port); }

PortOpenFailure stb_port_open_failure() { return attached ? PortOpenFailure{} : g_port.LastOpenFailure(); }

ErrorCode stb_close_port() {
  if (!attached) g_port.Close();
  line_timing_set(LineTiming{});
  return kOk;
}

void stb_wait_readable(std::uint32_t timeout_ms) { stb_stream().WaitForMore(1, timeout_ms); }

int stb_read(std::uint8_t* buffer, int max) { return stb_stream().Read(buffer, max); }

ErrorCode stb_read_wait(std::uint8_t* buffer, int count, std::uint32_t timeout_ms) {
  return byte_stream_read_wait(stb_stream(), buffer, count, timeout_ms) ? 0 : 1;
}

int stb_write(const std::uint8_t* bytes, int count) { return stb_stream().Write(bytes, count); }

int stb_write_char(std::uint8_t byte) { return stb_write(&byte, 1); }

ErrorCode stb_send_echoed(const std::uint8_t* bytes, int count, std::uint32_t timeout_ms) {
  for (int i = 0; i < count; ++i) {
    if (stb_write(&bytes[i], 1) != 1) return kErrSendData;
    std::uint8_t echo = 0;
    if (stb_read_wait(&echo, 1, timeout_ms) != 0) return kErrReadData;
    if (echo != bytes[i]) return kErrEchoMismatch;
  }
  return kOk;
}

ErrorCode stb_purge() {
  ByteStream& s = stb_stream();
  if (s.PurgeRx()) return 0;
  return s.PurgeTx() ? 0 : 1;
}

ErrorCode stb_purge_tx() { return stb_stream().PurgeTx() ? 0 : 1; }
