// The flash file and the files made for the user, through the C runtime's
// binary file calls.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/box_setup_files.h"
#include "session/input_file.h"

namespace {

// An open file, closed when it goes.
class FlashFileHandle {
 public:
  // _O_BINARY keeps the runtime from translating line ends and from taking a Ctrl-Z byte as the
  // end of the file. `mode` matters only when _O_CREAT is among the flags.
  FlashFileHandle(const std::string& path, int flags, int mode = 0) : fd_(_open(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode)) {}
  ~FlashFileHandle() { Close(); }
  FlashFileHandle(const FlashFileHandle&) = delete;
  FlashFileHandle& operator=(const FlashFileHandle&) = delete;
  int fd() const { return fd_; }
  // Called directly where a failed close must be noticed. The descriptor is set to -1 even then,
  // so the destructor does not close it a second time.
  bool Close() {
    if (fd_ < 0) return true;
    const bool closed = _close(fd_) == 0;
    fd_ = -1;
    return closed;
  }

 private:
  int fd_;
};

// _read and _write take an unsigned int count but return an int, so larger transfers are split
// into pieces of at most 1048576 bytes.
constexpr unsigned int kLargestPiece = 1u << 20;

}  // namespace

BoxSetupProblem read_flash_file(const std::string& path, std::uint32_t flash_size, std::vector<std::uint8_t>& bytes) {
  const InputFileCheck input = check_input_file(path);
  if (!input.ok()) {
    const std::string text = "cannot use the flash file " + path + ": it " + input.reason;
    // A file that cannot be read is a failure of the run; any other refusal means the user named
    // an unsuitable file.
    return input.state == InputFileState::kUnreadable ? failure(text) : usage_problem(text);
  }
  // What was checked by name is checked again on what was opened.
  const FlashFileHandle file(path, _O_RDONLY);
  struct _stat64 info {};
  // When the open failed, _fstat64 is not called, so errno still holds the reason from _open.
  if (file.fd() < 0 || _fstat64(file.fd(), &info) != 0) {
    return failure("cannot read the flash file " + path + ": " + std::strerror(errno));
  }
  if ((info.st_mode & _S_IFMT) != _S_IFREG) {
    return usage_problem("cannot use the flash file " + path + ": it is not a regular file");
  }
  if (static_cast<std::uint64_t>(info.st_size) > flash_size) {
    return usage_problem(does_not_fit(path, static_cast<std::uint64_t>(info.st_size), flash_size));
  }
  // The extra byte reveals growth after the size check: with a flash of 524288 bytes, reading
  // 524289 means the file no longer fits.
  bytes.assign(std::size_t{flash_size} + 1, 0);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const std::size_t left = bytes.size() - filled;
    const int n = _read(file.fd(), bytes.data() + filled, static_cast<unsigned int>(left < kLargestPiece ? left : kLargestPiece));
    if (n == 0) break;
    if (n < 0) return failure("cannot read the flash file " + path + ": " + std::strerror(errno));
    filled += static_cast<std::size_t>(n);
  }
  if (filled > flash_size) return usage_problem(does_not_fit(path, filled, flash_size));
  // A file shorter than the flash is accepted at its own length; flash_from_chain pads it later.
  bytes.resize(filled);
  return {};
}

std::string write_exclusively(const NewFile& file) {
  // _O_EXCL keeps a file that appeared since the check.
  FlashFileHandle out(file.path, _O_WRONLY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
  if (out.fd() < 0) {
    if (errno == EEXIST) return file.path + " exists already";
    return "cannot create " + file.path + ": " + std::strerror(errno);
  }
  std::size_t done = 0;
  // A file without bytes skips the loop and is created empty.
  while (done < file.bytes.size()) {
    const std::size_t left = file.bytes.size() - done;
    const int n = _write(out.fd(), file.bytes.data() + done, static_cast<unsigned int>(left < kLargestPiece ? left : kLargestPiece));
    if (n <= 0) {
      // The text is built first because closing and removing may change errno. The close then
      // comes before the removal, since Windows does not normally delete a file this runtime still
      // holds open.
      const std::string problem = "cannot write " + file.path + ": " + std::strerror(errno);
      out.Close();
      remove_made_file(file.path);
      return problem;
    }
    done += static_cast<std::size_t>(n);
  }
  // An error may show up only at the close, so the file counts as written only after that
  // succeeds.
  if (!out.Close()) {
    const std::string problem = "cannot write " + file.path + ": " + std::strerror(errno);
    remove_made_file(file.path);
    return problem;
  }
  return "";
}

void remove_made_file(const std::string& path) { std::remove(path.c_str()); }
