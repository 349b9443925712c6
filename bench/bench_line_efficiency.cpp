// Upgrades and dumps over real lines: the virtual box on a pseudo-terminal,
// paced at the line's rate (8E1, 11 bits a byte), with the tool's receiver a
// 16550-style UART (8-byte FIFO) or a USB-serial adapter (packets of a given
// size, latency timer), both generations, through the tool's own protocol
// layer in real time.
//
// efficiency = stop-and-wait limit / measured time of the block loop (first
// to last block, as the progress calls see it). The limit puts every byte of
// every block exchange on the wire one after the other:
//   packet upgrade: data packet 19 + 4 + 1024 + 4, acknowledgement 19 + 5 + 4
//   raw upgrade:    block 1024 + CRC 4, answer 1
//   packet dump:    request 19 + 4 + 4, data packet 19 + 4 + 1024 + 4
//   raw dump:       "H" 1, header 8 + checks 8, "G" 1, block 1024 + CRC 4, reply 9
// and a blank block of a dump (all 0xFF) only its short form on the wire.
//
// Arguments: generation (0x31 packet, 0x21 raw), job (0 upgrade, 1 dump),
// baud, USB packet bytes (0: native UART), latency timer ms, size in KiB.
//   bench_line_efficiency                                   every row, ~10 min
//   bench_line_efficiency --benchmark_filter='/49/0/115200/' packet upgrade at 115200
// The tool learns an adapter's latency timer from the driver on a real
// device; a pseudo-terminal has no such driver, so the benchmark tells it
// what the driver would.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdint>
#include <vector>

#include "bench/box_connection.h"
#include "emulator/firmware_builder.h"
#include "emulator/virtual_box.h"
#include "image/chunk.h"
#include "link/com_port.h"
#include "link/serial.h"
#include "link/timing_table.h"
#include "protocol/dispatch.h"
#include "protocol/protocol.h"
#include "tests/support/port_server.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int kBitsPerByte = 11;
constexpr std::uint32_t kFlashSize = 0x200000;
constexpr std::uint32_t kBlockSize = 1024;
constexpr std::uint32_t kReceiverFifo = 8;

constexpr std::uint64_t kPacketUpgradeOverhead = (19 + 4 + 4) + (19 + 5 + 4);
constexpr std::uint64_t kRawUpgradeOverhead = 4 + 1;
constexpr std::uint64_t kPacketDumpOverhead = (19 + 4 + 4) + (19 + 4 + 4);
constexpr std::uint64_t kRawDumpOverhead = 1 + 8 + 8 + 1 + 4 + 9;



struct Line {
  std::uint32_t baud;
  std::uint32_t usb_packet_bytes;
  std::uint32_t usb_latency_ms;
};

// A block of the flash that is all 0xFF goes as a blank block: a data
// packet with the block number only, or "BLANKPCK" and its CRC.
constexpr std::uint64_t kPacketBlankDump = (19 + 4 + 4) + (19 + 4 + 4);
constexpr std::uint64_t kRawBlankDump = 1 + 8 + 8 + 1 + 8 + 4 + 9;

emu::SampleImage sample_of_flash() {
  emu::SampleImage sample;
  sample.flash_size = kFlashSize;
  return sample;
}

bool blank_block(const Bytes& flash, std::size_t block) {
  const auto first = flash.begin() + static_cast<std::ptrdiff_t>(block * kBlockSize);
  return std::all_of(first, first + kBlockSize, [](std::uint8_t b) { return b == 0xFF; });
}

// Line time of block exchanges 2 to `blocks`: the loop is timed from the
// first progress call to the last.
double limit_seconds(std::uint32_t version, bool dump, std::size_t blocks, std::uint32_t baud) {
  const bool packet = version >= 0x30;
  Bytes flash = emu::sample_image(sample_of_flash());
  flash.resize(kFlashSize, 0xFF);  // as the box lays it into its flash
  std::uint64_t bytes = 0;
  for (std::size_t block = 1; block < blocks; ++block) {
    if (!dump) {
      bytes += kBlockSize + (packet ? kPacketUpgradeOverhead : kRawUpgradeOverhead);
    } else if (blank_block(flash, block)) {
      bytes += packet ? kPacketBlankDump : kRawBlankDump;
    } else {
      bytes += kBlockSize + (packet ? kPacketDumpOverhead : kRawDumpOverhead);
    }
  }
  return static_cast<double>(bytes) * kBitsPerByte / baud;
}

emu::BoxOptions box_options(std::uint32_t version, const Line& line) {
  emu::BoxOptions options;
  options.protocol_version = version;
  options.flash = emu::sample_image(sample_of_flash());
  options.flash_size = kFlashSize;
  options.flash_code = emu::flash_code_for_size(kFlashSize);
  options.line_baud = line.baud;
  options.bits_per_byte = kBitsPerByte;
  options.receiver_fifo_bytes = kReceiverFifo;
  options.usb_packet_bytes = line.usb_packet_bytes;
  options.usb_latency_ms = line.usb_latency_ms;
  return options;
}

// The times of the job's progress calls go to `progress_times`.
bool run_job(BoxLink& link, bool dump, std::size_t size, std::vector<SteadyClock::time_point>& progress_times) {
  progress_times.clear();
  progress_times.reserve(size / kBlockSize + 1);
  const auto on_progress = [&progress_times](int) { progress_times.push_back(SteadyClock::now()); };
  if (dump) {
    Bytes buffer(kDumpBufferSize);
    int length = 0;
    return stb_dump(link, buffer, &length, on_progress, nullptr, 0, static_cast<std::uint32_t>(size)) == kOk &&
           length == static_cast<int>(size);
  }
  if (stb_set_address(link, 0) != kOk) return false;
  Bytes buffer = incompressible(size);
  return stb_transfer(link, buffer, on_progress, nullptr) == kOk;
}

double seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs the job each iteration and reports the line's efficiency: the
// stop-and-wait limit over the time from the first block's progress to the last.
void measure_job(benchmark::State& state, BoxConnection& connection, std::uint32_t version, bool dump,
                 std::size_t size, std::uint32_t baud) {
  double loop = 0;
  std::size_t blocks = 0;
  std::vector<SteadyClock::time_point> progress_times;
  for (auto _ : state) {
    const SteadyClock::time_point start = SteadyClock::now();
    if (!run_job(connection.link(), dump, size, progress_times) || progress_times.size() < 2) {
      state.SkipWithError("the job failed");
      return;
    }
    state.SetIterationTime(seconds(SteadyClock::now() - start));
    loop = seconds(progress_times.back() - progress_times.front());
    blocks = progress_times.size();
  }
  state.counters["efficiency"] = limit_seconds(version, dump, size / kBlockSize, baud) / loop;
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["loop_s"] = loop;
}

void BM_LineEfficiency(benchmark::State& state) {
  const auto version = static_cast<std::uint32_t>(state.range(0));
  const bool dump = state.range(1) != 0;
  const Line line{static_cast<std::uint32_t>(state.range(2)), static_cast<std::uint32_t>(state.range(3)),
                  static_cast<std::uint32_t>(state.range(4))};
  const std::size_t size = static_cast<std::size_t>(state.range(5)) * 1024;
  BoxConnection connection(box_options(version, line), static_cast<int>(line.baud), line.usb_latency_ms);
  if (!connection.ok()) {
    state.SkipWithError("no connection to the virtual box");
    return;
  }
  measure_job(state, connection, version, dump, size, line.baud);
}

// generation, job, baud, USB packet, latency, KiB: about 7 to 10 s of line each.
void line_rows(benchmark::internal::Benchmark* bench) {
  const std::vector<std::vector<std::int64_t>> lines = {
      {9600, 0, 0, 8},     {57600, 0, 0, 32},  {115200, 0, 0, 64},  {460800, 0, 0, 256},
      {921600, 0, 0, 512}, {115200, 62, 16, 64}, {115200, 62, 4, 64}, {115200, 62, 1, 64},
      {115200, 32, 4, 64},
  };
  for (const std::int64_t generation : {0x31, 0x21}) {
    for (const std::int64_t job : {0, 1}) {
      for (const auto& l : lines) bench->Args({generation, job, l[0], l[1], l[2], l[3]});
    }
  }
}
BENCHMARK(BM_LineEfficiency)->Apply(line_rows)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Through ser2net on loopback in front of the box, paced at 115200 8E1:
// generation, job, server (1 raw TCP, 2 RFC 2217), KiB.
//   bench_line_efficiency --benchmark_filter=PortServer
void BM_PortServerEfficiency(benchmark::State& state) {
  const auto version = static_cast<std::uint32_t>(state.range(0));
  const bool dump = state.range(1) != 0;
  const bool telnet = state.range(2) == 2;
  const std::size_t size = static_cast<std::size_t>(state.range(3)) * 1024;
  const Line line{115200, 0, 0};
  std::optional<PortServer> server;
  BoxConnection connection(box_options(version, line), static_cast<int>(line.baud), 0,
                           [&](const std::string& device) {
                             server.emplace(device);
                             if (!server->ready()) return std::string();
                             return telnet ? server->Telnet() : server->Raw();
                           });
  if (!connection.ok()) {
    state.SkipWithError("no connection to the virtual box through ser2net");
    return;
  }
  measure_job(state, connection, version, dump, size, line.baud);
}
void port_server_rows(benchmark::internal::Benchmark* bench) {
  for (const std::int64_t generation : {0x31, 0x21}) {
    for (const std::int64_t job : {0, 1}) {
      for (const std::int64_t server : {1, 2}) bench->Args({generation, job, server, 64});
    }
  }
}
BENCHMARK(BM_PortServerEfficiency)->Apply(port_server_rows)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
