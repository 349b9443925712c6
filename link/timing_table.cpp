#include "link/timing_table.h"

#include <algorithm>

#include "link/com_port.h"

namespace {

// The wire part of a wait is doubled: senders leave gaps between characters,
// and a receiver may hand bytes over late.
constexpr std::uint64_t kWireMargin = 2;
// Thread scheduling on a loaded machine, beside the wire and adapter time.
constexpr std::uint32_t kSchedulingSlackMs = 2;
constexpr std::uint32_t kDataBits = 8;

}  // namespace

std::uint32_t line_bits_per_char(int parity, int stop_bits) {
  const std::uint32_t parity_bits = parity == kParityNone ? 0 : 1;
  const std::uint32_t stop = stop_bits == 1 ? 1 : 2;
  return 1 + kDataBits + parity_bits + stop;
}

std::uint64_t line_wire_time_us(const LineTiming& line, std::uint64_t bytes) {
  // A line without a speed or a character size is reckoned as the usual one.
  const std::uint64_t bits_per_char = line.bits_per_char > 0 ? line.bits_per_char : LineTiming{}.bits_per_char;
  const std::uint64_t baud = line.baud > 0 ? line.baud : LineTiming{}.baud;
  const std::uint64_t bits = bytes * bits_per_char * 1000000ull;
  return (bits + baud - 1) / baud;
}

std::uint32_t line_wire_time_ms(const LineTiming& line, std::uint64_t bytes) {
  return static_cast<std::uint32_t>((line_wire_time_us(line, bytes) + 999) / 1000);
}

std::uint64_t line_wait_ahead_us(const LineTiming& line, std::uint32_t missing) {
  if (missing <= timing::kReceiverHoldBytes) return 0;
  return line_wire_time_us(line, missing - timing::kReceiverHoldBytes);
}

std::uint32_t wait_ms(const LineTiming& line, const TimedWait& entry, std::uint32_t bytes) {
  const std::uint64_t floor = std::uint64_t{entry.floor_ms} + std::uint64_t{entry.floor_ms_per_byte} * bytes;
  const std::uint64_t wire_bytes = std::uint64_t{entry.wire_bytes} + (entry.floor_ms_per_byte != 0 ? bytes : 0);
  if (entry.wire == WireTime::kOnTopOfFloor) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(floor + line_wire_time_ms(line, wire_bytes), UINT32_MAX));
  }
  std::uint64_t scaled = 0;
  if (wire_bytes > 0) {
    scaled = kWireMargin * line_wire_time_ms(line, wire_bytes) + line.adapter_latency_ms + kSchedulingSlackMs;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(floor, scaled), UINT32_MAX));
}
