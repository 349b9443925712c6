// Reading the box's flash into a file.
#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "protocol/dispatch.h"
#include "session/dump_output.h"
#include "session/session.h"
#include "session/worker.h"

// Zeroes the recorded dump size before the open, so a target that is refused cannot leave an
// earlier dump's size standing. The output's own problem text goes to the worker; the caller gets
// only the code.
ErrorCode open_dump_output(Session& session, const std::string& path, DumpOutput& output) {
  session.set_dump_size(0);
  if (output.Open(path)) return kOk;
  worker_report_failure(session, output.problem());
  return kErrFileNotOpen;
}

namespace {

void announce_dump_all(Session& session) {
  log_message(session, "Dump All Chunk", 1);
  session.BeginStep(SessionStep::kDump, -1, session.chunk_list.flash_size);
}

}  // namespace

ErrorCode dump_all(Session& session, const char* path) {
  announce_dump_all(session);
  return dump_to_file(session, path, 0, 0);
}

ErrorCode dump_all(Session& session, DumpOutput& output) {
  announce_dump_all(session);
  return dump_into(session, output, 0, 0);
}

// Opens the target before any traffic with the box, so a refused one ends here. A null path
// becomes an empty name, which check_dump_target refuses.
ErrorCode dump_to_file(Session& session, const char* path, std::uint32_t start, std::uint32_t length) {
  DumpOutput output;
  const ErrorCode opened = open_dump_output(session, path ? path : "", output);
  if (opened != kOk) return opened;
  return dump_into(session, output, start, length);
}

// Needs an output that is already open. The whole dump is collected in memory first, so a failed
// or cancelled read writes nothing to the target.
ErrorCode dump_into(Session& session, DumpOutput& output, std::uint32_t start, std::uint32_t length) {
  // Cleared: whatever a dump leaves unwritten must never be memory of ours.
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kDumpBufferSize]());
  if (!buffer) return kErrOutOfMemory;

  int received = 0;
  const ErrorCode result = stb_dump(session.link, std::span<std::uint8_t>(buffer.get(), kDumpBufferSize), &received,
                                    progress_callback(session), cancel_callback(session), start, length);
  // A dump that announced no bytes writes no file and counts as success;
  // the output, not committed, leaves nothing behind.
  if (result != kOk || received <= 0) return result;
  // The count comes from the link code, so it is capped at the buffer's size and Write can never
  // read past its end.
  const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(received), kDumpBufferSize);

  if (!output.Write(buffer.get(), size) || !output.Commit()) {
    worker_report_failure(session, output.problem());
    return kErrWriteFileData;
  }
  // Recorded only after Commit, when a regular file has its bytes under its final name.
  session.set_dump_size(output.written());
  return kOk;
}
