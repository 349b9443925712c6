// The report file and the firmware's digest on POSIX systems.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/report_platform.h"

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


struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context != nullptr && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(state_->context);
    state_->context = nullptr;
  }
}

Sha256::~Sha256() = default;

bool Sha256::Update(const void* bytes, std::size_t size) {
  return state_->context != nullptr && EVP_DigestUpdate(state_->context, bytes, size) == 1;
}

std::optional<Sha256::Value> Sha256::Finish() {
  Value value{};
  unsigned int size = 0;
  if (state_->context == nullptr || EVP_DigestFinal_ex(state_->context, value.data(), &size) != 1 ||
      size != value.size()) {
    return std::nullopt;
  }
  return value;
}
