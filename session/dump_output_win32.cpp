// The dump target rules on Windows: no links or FIFOs to follow; a folder,
// a device name (NUL, COM3, \\.\...) and a read-only file are refused; a
// file is written beside its target, flushed, then moved over it.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "session/dump_output.h"
#include "session/dump_output_platform.h"

namespace {

constexpr int kTempNameAttempts = 16;

std::string system_text(int error) { return std::strerror(error); }

std::string windows_text(DWORD error) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length) : "error " + std::to_string(error);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::size_t last_separator(const std::string& path) {
  const std::size_t at = path.find_last_of("\\/");
  // "C:name" is a name in the current folder of drive C.
  if (at == std::string::npos && path.size() >= 2 && path[1] == ':') return 1;
  return at;
}

std::string folder_of(const std::string& path) {
  const std::size_t at = last_separator(path);
  if (at == std::string::npos) return ".";
  if (at == 1 && path[1] == ':') return path.substr(0, 2) + ".";      // "C:name"
  if (at == 0 || (at == 2 && path[1] == ':')) return path.substr(0, at + 1);  // "\name", "C:\name"
  return path.substr(0, at);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The names Windows keeps for devices in every folder, with any extension:
// "NUL.bin" is the null device, and "COM3" a serial port.
bool names_a_device(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return true;
  const std::size_t at = last_separator(path);
  std::string name = upper(at == std::string::npos ? path : path.substr(at + 1));
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" || name == "CONOUT$") {
    return true;
  }
  return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name[3] >= '1' &&
         name[3] <= '9';
}

// The folder of a file to be made there must exist; whether it takes new
// files is found when the file beside the target is made.
std::string folder_problem(const std::string& path) {
  const std::string folder = folder_of(path);
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "The folder " + folder + " does not exist.";
    return "Cannot use the folder " + folder + ": " + windows_text(error) + ".";
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return folder + " is not a folder.";
  return "";
}

bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  constexpr std::size_t kLargestWrite = 1u << 30;  // _write takes an unsigned int
  while (size > 0) {
    const unsigned int piece = static_cast<unsigned int>(size < kLargestWrite ? size : kLargestWrite);
    const int n = _write(fd, bytes, piece);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool dump_write_all(int fd, const std::uint8_t* bytes, std::size_t size) { return write_all(fd, bytes, size); }
std::string dump_error_text(int error) { return system_text(error); }

bool dump_standard_output_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

DumpTarget check_named_dump_target(const std::string& name) {
  DumpTarget target;
  target.path = name;
  if (is_separator(name.back())) {
    target.problem = name + " names a folder; name a file.";
    return target;
  }
  if (names_a_device(name)) {
    target.problem = name + " is a device; a dump is written into a file only.";
    return target;
  }
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      target.problem = folder_problem(name);
    } else if (error == ERROR_PATH_NOT_FOUND) {
      target.problem = "The folder " + folder_of(name) + " does not exist.";
    } else {
      target.problem = "Cannot use " + name + ": " + windows_text(error) + ".";
    }
    return target;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    target.problem = name + " is a folder; name a file in it.";
    return target;
  }
  target.kind = DumpTargetKind::kReplaceFile;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    target.problem = "Not replacing " + name + ": you may not write it (the file is read-only).";
    return target;
  }
  target.problem = folder_problem(name);
  return target;
}

void DumpOutput::Release() {
  if (owns_fd_ && fd_ >= 0) _close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  if (!temporary_.empty()) DeleteFileA(temporary_.c_str());
  temporary_.clear();
}

bool DumpOutput::OpenStandardOutput() {
  // Text mode would turn every 0x0A of the flash into 0x0D 0x0A.
  std::fflush(stdout);
  if (_setmode(_fileno(stdout), _O_BINARY) == -1) return Fail("Cannot write to standard output: " + system_text(errno) + ".");
  fd_ = _fileno(stdout);
  return true;
}

// Devices are refused by check_dump_target; nothing opens one here.
bool DumpOutput::OpenDevice() { return Fail(target_.path + " is a device; a dump is written into a file only."); }

bool DumpOutput::OpenTemporary() {
  std::random_device seed;
  std::mt19937 generator(seed());
  int error = EEXIST;
  for (int attempt = 0; attempt < kTempNameAttempts && fd_ < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(generator()));
    const std::string name = target_.path + suffix;
    // _O_EXCL: no other file is ever opened, let alone replaced, by this name.
    const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      fd_ = fd;
      owns_fd_ = true;
      temporary_ = name;
    } else {
      error = errno;
      if (error != EEXIST) break;
    }
  }
  if (fd_ < 0) return Fail("Cannot make a file beside " + target_.path + ": " + system_text(error) + ".");
  return true;
}

bool DumpOutput::Commit() {
  if (fd_ < 0) return false;
  if (temporary_.empty()) {
    Release();
    return true;
  }
  const DWORD attributes = GetFileAttributesA(target_.path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Fail(target_.path + " is no longer a regular file; it was left as it is.");
  }
  const bool stored = _commit(fd_) == 0;
  int error = errno;
  const bool closed = _close(fd_) == 0;
  if (stored) error = errno;
  fd_ = -1;
  owns_fd_ = false;
  if (!stored || !closed) return Fail("Cannot write to " + temporary_ + ": " + system_text(error) + ".");
  // rename() keeps an existing file on Windows; this replaces it in one step.
  if (MoveFileExA(temporary_.c_str(), target_.path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    return Fail("Cannot put the dump in place of " + target_.path + ": " + windows_text(GetLastError()) + ".");
  }
  temporary_.clear();
  return true;
}
