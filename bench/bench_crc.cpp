// CRC-32 throughput over a firmware-sized buffer: the table form used
// everywhere, and the bit-at-a-time form it is built from as the yardstick.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "link/crc32.h"

namespace {

constexpr int kBufferSize = 2 * 1024 * 1024;

const std::vector<std::uint8_t>& buffer() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kBufferSize);
    std::mt19937 random(1);
    for (auto& x : b) x = static_cast<std::uint8_t>(random());
    return b;
  }();
  return bytes;
}

void BM_Crc32Table(benchmark::State& state) {
  const auto& data = buffer();
  for (auto _ : state) benchmark::DoNotOptimize(crc32_update(kCrcInitial, data.data(), kBufferSize));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_Crc32Table)->Unit(benchmark::kMillisecond);

void BM_Crc32Bitwise(benchmark::State& state) {
  const auto& data = buffer();
  for (auto _ : state) benchmark::DoNotOptimize(crc32_bitwise(kCrcInitial, data.data(), kBufferSize));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_Crc32Bitwise)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
