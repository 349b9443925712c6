// What a dump target does the same on every system; opening, replacing and
// releasing files are the platform files' (dump_output_posix.cpp, _win32.cpp).
#include "session/dump_output.h"

#include <cerrno>

#include "session/dump_output_platform.h"

// Standard output is settled here without a path; other names go to the platform's rules. The kind
// may be set even when a problem is, so callers must test ok() first.
DumpTarget check_dump_target(const std::string& name) {
  if (name.empty()) {
    DumpTarget target;
    target.problem = "No file named for the dump.";
    return target;
  }
  if (name != "-") return check_named_dump_target(name);
  DumpTarget target;
  target.kind = DumpTargetKind::kStandardOutput;
  if (dump_standard_output_is_terminal()) {
    target.problem = "Standard output is a terminal: redirect it, or name a file for the dump.";
  }
  return target;
}

DumpOutput::~DumpOutput() { Release(); }

// Releasing first lets one object be opened again: an uncommitted temporary file from the previous
// Open is removed and the count restarts.
bool DumpOutput::Open(const std::string& name) {
  Release();
  problem_.clear();
  written_ = 0;
  target_ = check_dump_target(name);
  if (!target_.ok()) return Fail(target_.problem);
  switch (target_.kind) {
    case DumpTargetKind::kStandardOutput:
      return OpenStandardOutput();
    case DumpTargetKind::kDevice:
      return OpenDevice();
    case DumpTargetKind::kNewFile:
    case DumpTargetKind::kReplaceFile:
      return OpenTemporary();
  }
  return false;
}

// After this the descriptor is -1, so later Write and Commit calls return false until a new Open,
// while the problem text stays readable.
bool DumpOutput::Fail(const std::string& problem) {
  problem_ = problem;
  Release();
  return false;
}

bool DumpOutput::Write(const std::uint8_t* bytes, std::size_t size) {
  if (fd_ < 0) return false;
  if (!dump_write_all(fd_, bytes, size)) {
    // Saved at once, because building the strings below may change errno.
    const int error = errno;
    const std::string where = target_.kind == DumpTargetKind::kStandardOutput ? "standard output" : target_.path;
    return Fail("Cannot write to " + where + ": " + dump_error_text(error) + ".");
  }
  written_ += size;
  return true;
}
