/*
 * Classifies a path by its file type first and opens it only if it is a regular file, so a FIFO or
 * device is turned away without being touched. Each failing exit leaves a reason that reads on
 * from the file's name.
 */
#include "session/input_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

std::string kind_reason(std::filesystem::file_type type) {
  using std::filesystem::file_type;
  switch (type) {
    case file_type::directory:
      return "is a folder, not a file";
    case file_type::fifo:
      return "is a FIFO, not a file";
    case file_type::character:
    case file_type::block:
      return "is a device, not a file";
    case file_type::socket:
      return "is a socket, not a file";
    default:
      return "is not a regular file";
  }
}

}  // namespace

InputFileCheck check_input_file(const std::string& path) {
  // The state starts as kMissing, so the exits for an empty and a nonexistent path set only the
  // reason.
  InputFileCheck check;
  if (path.empty()) {
    check.reason = "has no name";
    return check;
  }
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // Tested before the error code, which can be set for a missing path too and would turn it into
  // kUnreadable.
  if (status.type() == std::filesystem::file_type::not_found) {
    check.reason = "does not exist";
    return check;
  }
  if (error) {
    check.state = InputFileState::kUnreadable;
    check.reason = "cannot be read: " + error.message();
    return check;
  }
  if (status.type() != std::filesystem::file_type::regular) {
    check.state = InputFileState::kNotRegular;
    check.reason = kind_reason(status.type());
    return check;
  }
  // Opening a regular file for reading has no side effects.
  errno = 0;
  if (!std::ifstream(path, std::ios::binary)) {
    // Saved at once, since later library calls may change errno. If it is still 0, the reason goes
    // without a cause.
    const int cause = errno;
    check.state = InputFileState::kUnreadable;
    check.reason = cause != 0 ? std::string("cannot be read: ") + std::strerror(cause) : "cannot be read";
    return check;
  }
  check.state = InputFileState::kRegular;
  return check;
}
