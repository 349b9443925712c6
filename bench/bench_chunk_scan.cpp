// The file check walks and CRC-checks the whole chain once per chunk of the
// box: 15 lookups of a full 2 MiB firmware per check.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emulator/firmware_builder.h"
#include "image/chunk.h"

namespace {

constexpr std::uint32_t kFlashSize = 0x200000;
constexpr std::uint32_t kUnit = kFlashSize / 16;

// Bootloader, a double-sized main code, then ids that keep the pair rule;
// the user database comes last so that every lookup has something to send.
const std::vector<std::uint32_t> kIds = {
    kChunkIdBootloader, kChunkIdMainCode, kChunkIdSizeChecked, kChunkIdDefaultDb, kChunkIdLogo1,
    kChunkIdLogo2,      kChunkIdLogo3,    0x05FA0100u,         0x06F90100u,       0x07F80100u,
    0x09F60100u,        0x0AF50100u,      0x0BF40100u,         0x0CF30100u,       kChunkIdUserDb,
};

std::vector<emu::ChunkSpec> fifteen_chunks() {
  std::vector<emu::ChunkSpec> chunks;
  for (std::size_t i = 0; i < kIds.size(); ++i) {
    emu::ChunkSpec c;
    c.id = kIds[i];
    c.name = "chunk" + std::to_string(i);
    c.version = "1.0";
    const bool last = i + 1 == kIds.size();
    c.span = last ? 0 : (c.id == kChunkIdMainCode ? 2 * kUnit : kUnit);
    c.data = emu::sample_code(kUnit - kChunkHeaderSize, static_cast<std::uint32_t>(i));
    chunks.push_back(std::move(c));
  }
  return chunks;
}

// A firmware file in a private directory, removed at the end.
class FirmwareFile {
 public:
  explicit FirmwareFile(const std::vector<std::uint8_t>& bytes) {
    char pattern[] = "/tmp/chunk_bench_XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
    path_ = dir_ + "/firmware.bin";
    if (std::FILE* out = std::fopen(path_.c_str(), "wb")) {
      ok_ = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
      ok_ = std::fclose(out) == 0 && ok_;
    }
  }
  ~FirmwareFile() {
    std::remove(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  FirmwareFile(const FirmwareFile&) = delete;
  FirmwareFile& operator=(const FirmwareFile&) = delete;
  bool ok() const { return ok_ && !dir_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
  bool ok_ = false;
};

void BM_FileCheckScan(benchmark::State& state) {
  const std::vector<std::uint8_t> image = emu::build_chain(fifteen_chunks());
  if (image.size() != kFlashSize) {
    state.SkipWithError("chain does not fill 2 MiB");
    return;
  }
  FirmwareFile file(image);
  if (!file.ok()) {
    state.SkipWithError("cannot write the firmware file");
    return;
  }
  for (auto _ : state) {
    for (std::uint32_t id : kIds) {
      std::uint32_t offset = 0;
      std::uint32_t send_length = 0;
      std::uint8_t text[kChunkTextSize];
      const int found = chunk_find_in_file(file.path().c_str(), id, &offset, &send_length, text);
      if (found != 1) {
        state.SkipWithError("chunk not found");
        return;
      }
      benchmark::DoNotOptimize(offset);
    }
  }
  // Every lookup reads and checks the whole file.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kIds.size()) *
                          static_cast<std::int64_t>(image.size()));
  state.counters["lookups_per_check"] = static_cast<double>(kIds.size());
}

BENCHMARK(BM_FileCheckScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
