#include "fuzz/scratch_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A memory-backed folder when there is one: the file is rewritten for every
// input, and a disk's file system may flush a file truncated and written
// again at every close, which costs milliseconds.
constexpr const char* kMemoryFolder = "/dev/shm";

std::string scratch_dir;
std::string scratch_file;

void remove_scratch() {
  unlink(scratch_file.c_str());
  rmdir(scratch_dir.c_str());
}

std::string base_folder() {
  if (access(kMemoryFolder, W_OK) == 0) return kMemoryFolder;
  const char* base = std::getenv("TMPDIR");
  if (base != nullptr && *base != '\0') return base;
  return "/tmp";
}

}  // namespace

const std::string& scratch_path() {
  static const std::string path = [] {
    std::string pattern = base_folder() + "/stb_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    scratch_dir = pattern;
    scratch_file = pattern + "/input";
    std::atexit(remove_scratch);
    return scratch_file;
  }();
  return path;
}

void write_scratch(const std::uint8_t* data, std::size_t size) {
  const int fd = open(scratch_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) std::abort();
}

std::string read_scratch() {
  std::string content;
  const int fd = open(scratch_path().c_str(), O_RDONLY);
  if (fd < 0) return content;
  char piece[4096];
  for (;;) {
    const ssize_t n = read(fd, piece, sizeof piece);
    if (n <= 0) break;
    content.append(piece, static_cast<std::size_t>(n));
  }
  close(fd);
  return content;
}
