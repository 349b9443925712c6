#include "cli/report_platform.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdlib>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

int report_open_append(const std::string& path, std::string& problem) {
  const int fd = ::_open(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) problem = std::strerror(errno);
  return fd;
}

bool report_write_synced(int fd, const std::string& bytes) {
  const int written = ::_write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
  if (written < 0 || static_cast<std::size_t>(written) != bytes.size()) return false;
  return ::_commit(fd) == 0;
}

void report_close(int fd) { ::_close(fd); }

std::string report_host_name() {
  const char* name = std::getenv("COMPUTERNAME");
  return name != nullptr ? name : "";
}

bool report_utc_calendar(std::time_t when, std::tm& out) { return ::gmtime_s(&out, &when) == 0; }

#else

int report_open_append(const std::string& path, std::string& problem) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) problem = std::strerror(errno);
  return fd;
}

bool report_write_synced(int fd, const std::string& bytes) {
  // O_APPEND places the whole write at the end at once; a write cut short
  // (a full disk) is no record, and is not continued piecemeal, where another
  // writer's record could come between the pieces.
  ssize_t written = -1;
  do {
    written = ::write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0 || static_cast<std::size_t>(written) != bytes.size()) return false;
  int synced = -1;
  do {
    synced = ::fsync(fd);
  } while (synced != 0 && errno == EINTR);
  // A FIFO or terminal named as the report cannot be synced, and needs not be.
  return synced == 0 || errno == EINVAL || errno == EROFS;
}

void report_close(int fd) { ::close(fd); }

std::string report_host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

bool report_utc_calendar(std::time_t when, std::tm& out) { return ::gmtime_r(&when, &out) != nullptr; }

#endif
