// Reading the box's flash into a file.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "protocol/dispatch.h"
#include "session/dump_output.h"
#include "session/failure_detail.h"
#include "session/worker.h"

namespace {

std::atomic<std::uint64_t> dump_size{0};

}  // namespace

std::uint64_t last_dump_size() { return dump_size.load(); }

ErrorCode open_dump_output(const std::string& path, DumpOutput& output) {
  dump_size = 0;
  if (output.Open(path)) return kOk;
  worker_report_failure(output.problem());
  return kErrFileNotOpen;
}

ErrorCode dump_all(const char* path) {
  log_message("Dump All Chunk", 1);
  return dump_to_file(path, 0, 0);
}

ErrorCode dump_to_file(const char* path, std::uint32_t start, std::uint32_t length) {
  DumpOutput output;
  const ErrorCode opened = open_dump_output(path ? path : "", output);
  if (opened != kOk) return opened;
  return dump_into(output, start, length);
}

ErrorCode dump_into(DumpOutput& output, std::uint32_t start, std::uint32_t length) {
  // Cleared: whatever a dump leaves unwritten must never be memory of ours.
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kDumpBufferSize]());
  if (!buffer) return kErrOutOfMemory;

  int received = 0;
  const ErrorCode result = stb_dump(buffer.get(), &received, progress_callback, cancel_callback, start, length);
  // A dump that announced no bytes writes no file and counts as success;
  // the output, not committed, leaves nothing behind.
  if (result != kOk || received <= 0) return result;
  const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(received), kDumpBufferSize);

  if (!output.Write(buffer.get(), size) || !output.Commit()) {
    worker_report_failure(output.problem());
    return kErrWriteFileData;
  }
  dump_size = output.written();
  return kOk;
}
