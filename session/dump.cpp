// Reading the box's flash into a file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <system_error>

#include "protocol/dispatch.h"
#include "session/worker.h"

namespace {

constexpr int kTempNameAttempts = 16;

// A file beside the target that nobody else has: the dump lands under the
// target's name only once it is complete on disk.
class TempFile {
 public:
  explicit TempFile(const std::string& target) {
    std::random_device seed;
    std::mt19937 generator(seed());
    for (int attempt = 0; attempt < kTempNameAttempts && !file_; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(generator()));
      path_ = target + suffix;
      // "x": fails when the name exists, so no other file is ever replaced.
      file_ = std::fopen(path_.c_str(), "wbx");
    }
    created_ = file_ != nullptr;
  }
  ~TempFile() {
    if (file_) std::fclose(file_);
    if (created_ && !kept_) std::remove(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool opened() const { return file_ != nullptr; }

  bool Write(const std::uint8_t* bytes, std::size_t size) {
    return std::fwrite(bytes, 1, size, file_) == size && std::fflush(file_) == 0;
  }

  // Closes the file and puts it in the target's place.
  bool CommitAs(const std::string& target) {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) return false;
    std::error_code error;
    std::filesystem::rename(path_, target, error);
    kept_ = !error;
    return kept_;
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool created_ = false;
  bool kept_ = false;
};

}  // namespace

ErrorCode dump_all(const char* path) {
  log_message("Dump All Chunk", 1);
  return dump_to_file(path, 0, 0);
}

ErrorCode dump_to_file(const char* path, std::uint32_t start, std::uint32_t length) {
  // Cleared: whatever a dump leaves unwritten must never be memory of ours.
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kDumpBufferSize]());
  if (!buffer) return kErrOutOfMemory;

  int received = 0;
  const ErrorCode result = stb_dump(buffer.get(), &received, progress_callback, cancel_callback, start, length);
  // A dump that announced no bytes writes no file and counts as success.
  if (result != kOk || received <= 0) return result;
  const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(received), kDumpBufferSize);

  const std::string target = path ? path : "";
  if (target.empty()) return kErrFileNotOpen;
  TempFile file(target);
  if (!file.opened()) return kErrFileNotOpen;
  if (!file.Write(buffer.get(), size) || !file.CommitAs(target)) return kErrWriteFileData;
  return kOk;
}
