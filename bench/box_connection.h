#pragma once
// The tool on a link of its own to a virtual box on a pseudo-terminal,
// connected as a session connects: handshake, version and chunk list, and
// the version selected.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "emulator/virtual_box.h"
#include "image/chunk.h"
#include "link/com_port.h"
#include "link/serial.h"
#include "protocol/dispatch.h"
#include "protocol/protocol.h"

class BoxConnection {
 public:
  // An `adapter_latency_ms` above 0 reckons the line's waits as behind a USB
  // adapter with that latency timer (a pseudo-terminal reports none).
  // `route` gives the port to open for the box's device (a port server in
  // front of it, say); none opens the device itself.
  using Route = std::function<std::string(const std::string& device)>;
  BoxConnection(emu::BoxOptions options, int baud, std::uint32_t adapter_latency_ms = 0, const Route& route = {})
      : session_default_(options.protocol_version), box_(std::move(options)) {
    ok_ = box_.Start();
    const std::string port = ok_ && route ? route(box_.device_path()) : box_.device_path();
    ok_ = ok_ && !port.empty() && stb_open_device(link_, port, baud, kParityEven, 1) == kOk;
    if (ok_ && adapter_latency_ms > 0) {
      LineTiming timing = link_.timing();
      timing.adapter_latency_ms = adapter_latency_ms;
      link_.SetTiming(timing);
    }
    ok_ = ok_ && Connect();
  }
  ~BoxConnection() {
    stb_close_port(link_);
    box_.Stop();
  }
  BoxConnection(const BoxConnection&) = delete;
  BoxConnection& operator=(const BoxConnection&) = delete;

  bool ok() const { return ok_; }
  BoxLink& link() { return link_; }

 private:
  bool Connect() {
    std::uint32_t generation = 0;
    if (stb_sync(link_, &generation, nullptr, nullptr) != kOk) return false;
    stb_set_protocol(link_, generation);
    std::uint32_t reported = 0;
    ChunkList list{};
    if (stb_read_chunks(link_, &reported, &list) != kOk) return false;
    // A box that reports no version is spoken to as the one it was built as.
    stb_set_protocol(link_, reported != 0 ? reported : session_default_);
    return true;
  }

  std::uint32_t session_default_;
  emu::PtyBox box_;
  BoxLink link_;
  bool ok_ = false;
};

// Bytes no compressor can shrink (xorshift), so that a transfer moves its full size.
inline std::vector<std::uint8_t> incompressible(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  for (std::uint8_t& b : out) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    b = static_cast<std::uint8_t>(state >> 32);
  }
  return out;
}
