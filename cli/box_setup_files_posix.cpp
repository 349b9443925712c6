// The flash file and the files made for the user, through POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/box_setup_files.h"
#include "session/input_file.h"

namespace {

// An open file descriptor, closed when it goes.
class FlashFileHandle {
 public:
  explicit FlashFileHandle(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~FlashFileHandle() {
    if (fd_ >= 0) close(fd_);
  }
  FlashFileHandle(const FlashFileHandle&) = delete;
  FlashFileHandle& operator=(const FlashFileHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Reads the flash file into `bytes`, at most one byte more than the flash
// holds, so that a file that grows while it is read is caught as well.
BoxSetupProblem read_flash_file(const std::string& path, std::uint32_t flash_size, std::vector<std::uint8_t>& bytes) {
  const InputFileCheck input = check_input_file(path);
  if (!input.ok()) {
    const std::string text = "cannot use the flash file " + path + ": it " + input.reason;
    return input.state == InputFileState::kUnreadable ? failure(text) : usage_problem(text);
  }
  // What was checked by name is checked again on what was opened.
  const FlashFileHandle file(path);
  struct stat info {};
  if (file.fd() < 0 || fstat(file.fd(), &info) != 0) {
    return failure("cannot read the flash file " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) return usage_problem("cannot use the flash file " + path + ": it is not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > flash_size) {
    return usage_problem(does_not_fit(path, static_cast<std::uint64_t>(info.st_size), flash_size));
  }
  bytes.assign(std::size_t{flash_size} + 1, 0);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = read(file.fd(), bytes.data() + filled, bytes.size() - filled);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("cannot read the flash file " + path + ": " + std::strerror(errno));
    filled += static_cast<std::size_t>(n);
  }
  if (filled > flash_size) return usage_problem(does_not_fit(path, filled, flash_size));
  bytes.resize(filled);
  return {};
}

// Writes `bytes` into a file that does not exist yet; O_EXCL keeps a file
// that appeared since the check.
std::string write_exclusively(const NewFile& file) {
  const int fd = open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return file.path + " exists already";
    return "cannot create " + file.path + ": " + std::strerror(errno);
  }
  std::size_t done = 0;
  while (done < file.bytes.size()) {
    const ssize_t n = write(fd, file.bytes.data() + done, file.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string problem = "cannot write " + file.path + ": " + std::strerror(errno);
      close(fd);
      unlink(file.path.c_str());
      return problem;
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) {
    const std::string problem = "cannot write " + file.path + ": " + std::strerror(errno);
    unlink(file.path.c_str());
    return problem;
  }
  return "";
}

void remove_made_file(const std::string& path) { unlink(path.c_str()); }
