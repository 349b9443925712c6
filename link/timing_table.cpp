#include "link/timing_table.h"

#include <algorithm>
#include <atomic>

#include "link/com_port.h"

namespace {

// The wire part of a wait is doubled: senders leave gaps between characters,
// and a receiver may hand bytes over late.
constexpr std::uint64_t kWireMargin = 2;
// Thread scheduling on a loaded machine, beside the wire and adapter time.
constexpr std::uint32_t kSchedulingSlackMs = 2;
constexpr std::uint32_t kDataBits = 8;

// Written by the worker when it opens the port, read by the same worker;
// atomics only so that a reader on another thread never sees a torn value.
std::atomic<std::uint32_t> current_baud{LineTiming{}.baud};
std::atomic<std::uint32_t> current_bits{LineTiming{}.bits_per_char};
std::atomic<std::uint32_t> current_latency{0};

}  // namespace

std::uint32_t line_bits_per_char(int parity, int stop_bits) {
  const std::uint32_t parity_bits = parity == kParityNone ? 0 : 1;
  const std::uint32_t stop = stop_bits == 1 ? 1 : 2;
  return 1 + kDataBits + parity_bits + stop;
}

void line_timing_set(const LineTiming& line) {
  current_baud = line.baud > 0 ? line.baud : LineTiming{}.baud;
  current_bits = line.bits_per_char > 0 ? line.bits_per_char : LineTiming{}.bits_per_char;
  current_latency = line.adapter_latency_ms;
}

LineTiming line_timing() { return {current_baud.load(), current_bits.load(), current_latency.load()}; }

std::uint64_t line_wire_time_us(std::uint64_t bytes) {
  const std::uint64_t bits = bytes * current_bits.load() * 1000000ull;
  const std::uint64_t baud = current_baud.load();
  return (bits + baud - 1) / baud;
}

std::uint32_t line_wire_time_ms(std::uint64_t bytes) {
  return static_cast<std::uint32_t>((line_wire_time_us(bytes) + 999) / 1000);
}

std::uint32_t wait_ms(const TimedWait& entry, std::uint32_t bytes) {
  const std::uint64_t floor = std::uint64_t{entry.floor_ms} + std::uint64_t{entry.floor_ms_per_byte} * bytes;
  const std::uint64_t wire_bytes = std::uint64_t{entry.wire_bytes} + (entry.floor_ms_per_byte != 0 ? bytes : 0);
  std::uint64_t scaled = 0;
  if (wire_bytes > 0) {
    scaled = kWireMargin * line_wire_time_ms(wire_bytes) + current_latency.load() + kSchedulingSlackMs;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(floor, scaled), UINT32_MAX));
}
