// Compression of a realistic 2 MiB firmware image in process, side by side
// with the command-line encoder (`lzma_alone e -lc0 -lp2`) on the same data.
// Read off: size_ratio = our size / its size, time_ratio = our time / its time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/firmware_builder.h"
#include "link/lzma_compress.h"

// Times lzma_compress on a fresh copy of one shared sample image per iteration, then sets the
// totals against an external encoder run as a child process on the same bytes. The image and the
// external result are function-local statics, built on first use and kept for the rest of the
// process. If the external run yields nothing, the in-process counters are still reported and the
// comparison counters are left out.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::vector<std::uint8_t>& image() {
  static const std::vector<std::uint8_t> bytes = emu::sample_image(emu::SampleImage{});
  return bytes;
}

// Takes the arguments by value because argv needs mutable char pointers, which point into these
// strings until the spawn is done. The program is looked up through PATH.
bool run_quietly(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // posix_spawnp returns an error number, 0 on success; testing it first keeps waitpid from
  // running without a child. A child ended by a signal counts as failure.
  return spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The command-line encoder on the same image: best of three runs, timed
// from writing its input file to having its output file's size.
struct ExternalResult {
  bool ok = false;
  double seconds = 0;
  std::uint64_t size = 0;
};

const ExternalResult& external() {
  static const ExternalResult result = [] {
    ExternalResult r;
    std::string pattern = (fs::temp_directory_path() / "bench-lzma-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern holds the real directory name afterwards.
    if (!mkdtemp(pattern.data())) return r;
    const fs::path dir = pattern;
    const fs::path in = dir / "image.bin";
    const fs::path out = dir / "image.lzma";
    for (int run = 0; run < 3; ++run) {
      const auto start = Clock::now();
      {
        // The inner scope closes the file, and so flushes it, before the encoder opens it.
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(image().data()), static_cast<std::streamsize>(image().size()));
      }
      // A failure ends the runs but keeps earlier figures: if the second run fails, the first
      // still stands with ok set.
      if (!run_quietly({"lzma_alone", "e", in.string(), out.string(), "-lc0", "-lp2"})) break;
      const std::uint64_t size = fs::file_size(out);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      // The first run is taken as it is; after that only a faster one replaces it, so 2.0, 1.5 and
      // 1.8 s give 1.5.
      if (!r.ok || seconds < r.seconds) r.seconds = seconds;
      r.size = size;
      r.ok = true;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return r;
  }();
  return result;
}

void BM_LzmaInProcess(benchmark::State& state) {
  const auto& data = image();
  std::vector<std::uint8_t> work(data.size());
  std::uint32_t out_size = 0;
  double total_seconds = 0;
  for (auto _ : state) {
    // Input and output share this buffer, so the image is restored each time, before the clock
    // starts.
    work = data;
    const auto start = Clock::now();
    const ErrorCode result = lzma_compress(work.data(), static_cast<std::uint32_t>(work.size()), work.data(), &out_size);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (result != kOk) {
      state.SkipWithError("lzma_compress failed");
      return;
    }
    state.SetIterationTime(seconds);
    total_seconds += seconds;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
  state.counters["input_bytes"] = static_cast<double>(data.size());
  state.counters["output_bytes"] = out_size;
  state.counters["ratio_to_input"] = static_cast<double>(out_size) / static_cast<double>(data.size());
  const ExternalResult& ref = external();
  if (ref.ok) {
    // A mean over the iterations, set against the external encoder's fastest run: 6 s over 3
    // iterations is 2 s, and against 1.6 s time_ratio is 1.25.
    const double ours = total_seconds / static_cast<double>(state.iterations());
    state.counters["external_bytes"] = static_cast<double>(ref.size);
    state.counters["external_ms"] = ref.seconds * 1000.0;
    state.counters["size_ratio"] = static_cast<double>(out_size) / static_cast<double>(ref.size);
    state.counters["time_ratio"] = ours / ref.seconds;
  }
}
// Manual time keeps the copy of the image out of the reported figure.
BENCHMARK(BM_LzmaInProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
