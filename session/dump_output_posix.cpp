/*
 * Decides on POSIX systems whether a named target may take a dump, and carries the dump there. The
 * check follows links to a final path and classifies what stands at it; Open then uses that kind
 * to choose a device, standard output or a temporary file beside the target. Descriptor and
 * temporary name are the shared state: Release drops both, and failures after opening pass through
 * it. Commit must come last, since only its rename gives a regular file's bytes their final name.
 */
#include "session/dump_output.h"
#include "session/dump_output_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

constexpr int kTempNameAttempts = 16;
// As the kernel gives up on a chain of links.
constexpr int kMaxLinkHops = 40;
// Permission bits kept from a replaced file; set-id bits are never carried
// over to a file of flash contents.
constexpr mode_t kKeptModeBits = 0777;
constexpr mode_t kNewFileMode = 0666;  // less the umask, as any new file

std::string system_text(int error) { return std::strerror(error); }

// Works on the text alone: "dump.bin" gives ".", "/dump.bin" gives "/", and "/data/dump.bin" gives
// "/data".
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// AT_EACCESS tests the effective ids, the ones open() goes by, where plain access() would test the
// real ones. `error` is set only when the answer is false.
bool may_write(const std::string& path, int& error) {
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
  error = errno;
  return false;
}

// The kernel's rule for links in shared folders (/tmp): follow one only when
// it belongs to us or to the folder's owner, or another user could point
// our dump at any file we may write.
bool link_may_be_followed(const std::string& link, const struct stat& link_info) {
  struct stat folder {};
  if (stat(folder_of(link).c_str(), &folder) != 0) return false;
  // Shared means both sticky and writable by everyone, as mode 1777 is; in a folder of mode 0755
  // links are followed whoever owns them.
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link_info.st_uid == geteuid() || link_info.st_uid == folder.st_uid;
}

// A relative link counts from its own folder, not the current one: "/data/latest" holding "a.bin"
// leads to "/data/a.bin".
std::string link_destination(const std::string& link, const std::string& contents) {
  if (!contents.empty() && contents.front() == '/') return contents;
  return folder_of(link) + "/" + contents;
}

// Follows links from `name` to the path that is written. False with a problem.
bool resolve_links(const std::string& name, std::string& path, std::string& problem) {
  path = name;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    // A path that does not exist also ends the walk with success, since a new file may be made
    // there; the caller looks at the path again and sorts out the errors.
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    if (!link_may_be_followed(path, info)) {
      problem = path + " is a link of another user in a shared folder; not following it.";
      return false;
    }
    std::string contents(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t length = readlink(path.c_str(), contents.data(), contents.size());
    if (length < 0) {
      problem = "Cannot read the link " + path + ": " + system_text(errno) + ".";
      return false;
    }
    // readlink adds no terminating zero and returns the length, so the buffer is cut to it.
    contents.resize(static_cast<std::size_t>(length));
    path = link_destination(path, contents);
  }
  problem = name + ": too many levels of links.";
  return false;
}

// The folder of a file to be made there must exist and take new files.
std::string folder_problem(const std::string& path) {
  const std::string folder = folder_of(path);
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return "The folder " + folder + " does not exist.";
    return "Cannot use the folder " + folder + ": " + system_text(errno) + ".";
  }
  if (!S_ISDIR(info.st_mode)) return folder + " is not a folder.";
  // Making or renaming an entry needs both write and search permission on the folder.
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return "Cannot make files in the folder " + folder + ": " + system_text(errno) + ".";
  }
  return "";
}

void check_existing(const std::string& path, const struct stat& info, DumpTarget& target) {
  int error = 0;
  if (S_ISDIR(info.st_mode)) {
    target.problem = path + " is a folder; name a file in it.";
  } else if (S_ISREG(info.st_mode)) {
    target.kind = DumpTargetKind::kReplaceFile;
    // Rename asks permission of the folder only, so without this test a read-only file in a
    // writable folder would be replaced. The folder is tested as well, because the temporary file
    // is made there.
    if (!may_write(path, error)) {
      target.problem = "Not replacing " + path + ": you may not write it (" + system_text(error) + ").";
    } else {
      target.problem = folder_problem(path);
    }
  } else if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
    target.kind = DumpTargetKind::kDevice;
    if (!may_write(path, error)) target.problem = "Cannot write to " + path + ": " + system_text(error) + ".";
  } else if (S_ISBLK(info.st_mode)) {
    target.problem = path + " is a disk; a dump is never written onto one.";
  } else {
    target.problem = path + " is not a file; name a file.";
  }
}

// write() may take only part of the bytes: if 4 of 10 go out, the loop carries on with the
// remaining 6. A call interrupted by a signal before writing anything is repeated.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool dump_write_all(int fd, const std::uint8_t* bytes, std::size_t size) { return write_all(fd, bytes, size); }
std::string dump_error_text(int error) { return system_text(error); }

bool dump_standard_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

DumpTarget check_named_dump_target(const std::string& name) {
  DumpTarget target;
  if (!resolve_links(name, target.path, target.problem)) return target;
  struct stat info {};
  if (lstat(target.path.c_str(), &info) == 0) {
    check_existing(target.path, info, target);
  } else if (errno != ENOENT) {
    target.problem = "Cannot use " + target.path + ": " + system_text(errno) + ".";
  } else if (target.path.back() == '/') {
    target.problem = target.path + " names a folder; name a file.";
  } else {
    target.problem = folder_problem(target.path);
  }
  return target;
}

// Standard output is not owned, so it stays open for the rest of the program. Calling this twice
// is harmless, as the first call resets every field it tests.
void DumpOutput::Release() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool DumpOutput::OpenStandardOutput() {
  fd_ = STDOUT_FILENO;
  return true;
}

bool DumpOutput::OpenDevice() {
  // Non-blocking first: a FIFO without a reader would otherwise hold the
  // tool here for ever.
  const int fd = ::open(target_.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENXIO) return Fail("Nothing reads from " + target_.path + ": start the reading program first.");
    return Fail("Cannot write to " + target_.path + ": " + system_text(errno) + ".");
  }
  fd_ = fd;
  owns_fd_ = true;
  // Back to blocking for the writes: otherwise a full FIFO would fail them with EAGAIN instead of
  // waiting for its reader.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Fail("Cannot write to " + target_.path + ": " + system_text(errno) + ".");
  }
  return true;
}

// The temporary file sits in the target's folder, for example "dump.bin.0012ab34.part", because
// rename cannot cross file systems. A failed attempt draws another name, and the last error is the
// one reported.
bool DumpOutput::OpenTemporary() {
  std::random_device seed;
  std::mt19937 generator(seed());
  int error = EEXIST;
  for (int attempt = 0; attempt < kTempNameAttempts && fd_ < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(generator()));
    const std::string name = target_.path + suffix;
    // O_EXCL: no other file is ever opened, let alone replaced, by this name.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
    if (fd >= 0) {
      fd_ = fd;
      owns_fd_ = true;
      temporary_ = name;
    } else {
      error = errno;
    }
  }
  if (fd_ < 0) return Fail("Cannot make a file beside " + target_.path + ": " + system_text(error) + ".");
  return true;
}

bool DumpOutput::Commit() {
  if (fd_ < 0) return false;
  // Without a temporary file the bytes have already gone to the device or standard output, so
  // nothing is left to rename.
  if (temporary_.empty()) {
    Release();
    return true;
  }
  // Looked up again because the target may have changed since Open, while the box was being read.
  struct stat replaced {};
  const bool replacing = lstat(target_.path.c_str(), &replaced) == 0;
  if (replacing && !S_ISREG(replaced.st_mode)) {
    return Fail(target_.path + " is no longer a regular file; it was left as it is.");
  }
  // Done before the rename, so the file never appears under its final name with other permissions.
  // A replaced mode of 04755 gives 0755.
  if (replacing) {
    (void)fchmod(fd_, replaced.st_mode & kKeptModeBits);
    // Only a privileged caller can give the file back to its owner.
    if (replaced.st_uid != geteuid() || replaced.st_gid != getegid()) {
      (void)fchown(fd_, replaced.st_uid, replaced.st_gid);
    }
  }
  // Flushed before the rename, so that a crash cannot leave the final name on contents that never
  // reached the disk.
  const bool stored = fsync(fd_) == 0;
  int error = errno;
  const bool closed = ::close(fd_) == 0;
  // If fsync failed, its error is kept; otherwise the value is taken from close, and it is used
  // only when close failed.
  if (stored) error = errno;
  // Forgotten even when close failed, or Release would close the same number again, perhaps after
  // it was given to another file.
  fd_ = -1;
  owns_fd_ = false;
  if (!stored || !closed) return Fail("Cannot write to " + temporary_ + ": " + system_text(error) + ".");
  if (std::rename(temporary_.c_str(), target_.path.c_str()) != 0) {
    return Fail("Cannot put the dump in place of " + target_.path + ": " + system_text(errno) + ".");
  }
  // The temporary name no longer exists after the rename; clearing it keeps Release from unlinking
  // whatever might later bear it.
  temporary_.clear();
  return true;
}
