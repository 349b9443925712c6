// Firmware files are outside input: the chain scan must stay within the file
// whatever its headers claim.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/chunk.h"

namespace {

std::string scratch_dir;
std::string scratch_file;

void remove_scratch() {
  std::remove(scratch_file.c_str());
  rmdir(scratch_dir.c_str());
}

// One private file per process, in a directory only this process knows.
const std::string& scratch_path() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/chunk_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::string file = pattern + "/input_XXXXXX";
    const int fd = mkstemp(file.data());
    if (fd < 0) std::abort();
    close(fd);
    scratch_dir = pattern;
    scratch_file = file;
    std::atexit(remove_scratch);
    return file;
  }();
  return path;
}

bool write_all(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

constexpr std::uint32_t kWanted[] = {kChunkIdBootloader, kChunkIdMainCode, kChunkIdUserDb, kChunkIdLogo1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratch_path();
  if (!write_all(path, data, size)) std::abort();
  for (std::uint32_t wanted : kWanted) {
    std::uint32_t offset = 0;
    std::uint32_t send_length = 0;
    std::uint8_t text[kChunkTextSize] = {};
    if (chunk_find_in_file(path.c_str(), wanted, &offset, &send_length, text) == 1) {
      // A found chunk lies in the file and has something to send.
      if (offset + std::uint64_t{kChunkHeaderSize} > size) std::abort();
      if (send_length == 0) std::abort();
    }
  }
  return 0;
}
