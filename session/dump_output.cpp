// What a dump target does the same on every system; opening, replacing and
// releasing files are the platform files' (dump_output_posix.cpp, _win32.cpp).
#include "session/dump_output.h"

#include <cerrno>

#include "session/dump_output_platform.h"

DumpOutput::~DumpOutput() { Release(); }

bool DumpOutput::Fail(const std::string& problem) {
  problem_ = problem;
  Release();
  return false;
}

bool DumpOutput::Write(const std::uint8_t* bytes, std::size_t size) {
  if (fd_ < 0) return false;
  if (!dump_write_all(fd_, bytes, size)) {
    const int error = errno;
    const std::string where = target_.kind == DumpTargetKind::kStandardOutput ? "standard output" : target_.path;
    return Fail("Cannot write to " + where + ": " + dump_error_text(error) + ".");
  }
  written_ += size;
  return true;
}
