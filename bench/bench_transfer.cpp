// Transfers to the virtual box on a pseudo-terminal, through the tool's own
// protocol layer, in real time.
//
// Efficiency: a paced line (115200 baud, 11 bits a byte as with 8E1). The
// limit is the protocol's own stop-and-wait: every data packet
// (19 + 4 + 1024 + 4 bytes) and its acknowledgement (19 + 5 + 4 bytes) at the
// line rate, one after the other. efficiency = limit time / measured time,
// over the block loop (first to last acknowledged block) and over the whole
// transfer call (command, compression attempt and block loop). The second
// argument is how the tool's receiver hands bytes over: 8, in groups as a
// 16550A UART's receive FIFO does; 1, each byte the moment it arrives.
//   bench_transfer --benchmark_filter=PacedTransferEfficiency/256/8    quick, ~25 s
//   bench_transfer --benchmark_filter=PacedTransferEfficiency/2048/8   full 2 MiB, ~200 s
//   bench_transfer --benchmark_filter=PacedTransferEfficiency/256/1    byte by byte
//
// Software overhead: an unpaced pseudo-terminal; blocks acknowledged per
// second in the block loop.
//   bench_transfer --benchmark_filter=UnpacedBlocksPerSecond
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/box_connection.h"
#include "emulator/firmware_builder.h"
#include "emulator/virtual_box.h"
#include "image/chunk.h"
#include "link/com_port.h"
#include "link/serial.h"
#include "protocol/dispatch.h"
#include "protocol/protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int kLineBaud = 115200;
constexpr int kBitsPerByte = 11;
constexpr std::uint32_t kFlashSize = 0x200000;
constexpr std::uint32_t kBlockSize = 1024;
constexpr std::uint32_t kPacketOverhead = 19 + 4;    // header and data CRC
constexpr std::uint32_t kBlockNumberSize = 4;
constexpr std::uint32_t kAcknowledgementSize = 19 + 5 + 4;
constexpr std::uint32_t kRawBlockOverhead = 4 + 1;  // CRC, then the answer byte



// Wire bytes of the exchange of one block of `length` bytes.
std::uint64_t block_exchange_bytes(std::uint32_t version, std::uint32_t length) {
  if (version >= 0x30) return kPacketOverhead + kBlockNumberSize + length + kAcknowledgementSize;
  return length + kRawBlockOverhead;
}

// Line time of blocks `first` to `last` (1-based) of a transfer of `size` bytes.
double limit_seconds(std::uint32_t version, std::size_t size, std::size_t first, std::size_t last) {
  std::uint64_t bytes = 0;
  for (std::size_t block = first; block <= last; ++block) {
    const std::size_t start = (block - 1) * kBlockSize;
    bytes += block_exchange_bytes(version, static_cast<std::uint32_t>(std::min<std::size_t>(kBlockSize, size - start)));
  }
  return static_cast<double>(bytes) * kBitsPerByte / kLineBaud;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

emu::BoxOptions box_options(std::uint32_t version, bool paced, std::uint32_t receiver_fifo = 0) {
  emu::SampleImage sample;
  sample.flash_size = kFlashSize;
  emu::BoxOptions options;
  options.protocol_version = version;
  options.flash = emu::sample_image(sample);
  options.flash_size = kFlashSize;
  options.flash_code = emu::flash_code_for_size(kFlashSize);
  options.line_baud = paced ? kLineBaud : 0;
  options.bits_per_byte = kBitsPerByte;
  options.receiver_fifo_bytes = receiver_fifo;
  return options;
}

struct TransferTiming {
  double whole = 0;       // the transfer call
  double block_loop = 0;  // first to last acknowledged block
  std::size_t blocks = 0;
};

bool timed_transfer(BoxLink& link, const Bytes& data, TransferTiming* timing) {
  if (stb_set_address(link, 0) != kOk) return false;
  Bytes buffer = data;  // the call may leave the compressed form in it
  std::vector<Clock::time_point> progress_times;
  progress_times.reserve(data.size() / kBlockSize + 1);
  const auto on_progress = [&progress_times](int) { progress_times.push_back(Clock::now()); };
  const Clock::time_point start = Clock::now();
  const ErrorCode result = stb_transfer(link, buffer, on_progress, nullptr);
  timing->whole = seconds(Clock::now() - start);
  timing->blocks = progress_times.size();
  if (result != kOk || progress_times.size() < 2) return false;
  timing->block_loop = seconds(progress_times.back() - progress_times.front());
  return true;
}

void BM_PacedTransferEfficiency(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024;
  const std::uint32_t version = 0x30;
  BoxConnection connection(box_options(version, true, static_cast<std::uint32_t>(state.range(1))), kLineBaud);
  if (!connection.ok()) {
    state.SkipWithError("no connection to the virtual box");
    return;
  }
  const Bytes data = incompressible(size);
  TransferTiming timing;
  for (auto _ : state) {
    if (!timed_transfer(connection.link(), data, &timing)) {
      state.SkipWithError("transfer failed");
      return;
    }
    state.SetIterationTime(timing.whole);
  }
  const std::size_t blocks = (size + kBlockSize - 1) / kBlockSize;
  const double loop_limit = limit_seconds(version, size, 2, blocks);
  const double whole_limit = limit_seconds(version, size, 1, blocks);
  state.counters["efficiency"] = loop_limit / timing.block_loop;
  state.counters["efficiency_whole_call"] = whole_limit / timing.whole;
  state.counters["limit_s"] = whole_limit;
  state.counters["measured_s"] = timing.whole;
  state.counters["acknowledged_blocks"] = static_cast<double>(timing.blocks);
}
BENCHMARK(BM_PacedTransferEfficiency)
    ->Args({256, 8})
    ->Args({2048, 8})
    ->Args({256, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_UnpacedBlocksPerSecond(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024;
  const auto version = static_cast<std::uint32_t>(state.range(1));
  BoxConnection connection(box_options(version, false), kLineBaud);
  if (!connection.ok()) {
    state.SkipWithError("no connection to the virtual box");
    return;
  }
  const Bytes data = incompressible(size);
  double loop_seconds = 0;
  std::size_t loop_blocks = 0;
  for (auto _ : state) {
    TransferTiming timing;
    if (!timed_transfer(connection.link(), data, &timing)) {
      state.SkipWithError("transfer failed");
      return;
    }
    state.SetIterationTime(timing.whole);
    loop_seconds += timing.block_loop;
    loop_blocks += timing.blocks - 1;
  }
  state.counters["blocks_per_second"] = static_cast<double>(loop_blocks) / loop_seconds;
}
// Packet generation (0x30) and raw generation (0x21).
BENCHMARK(BM_UnpacedBlocksPerSecond)
    ->Args({2048, 0x30})
    ->Args({2048, 0x21})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
