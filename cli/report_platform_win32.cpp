// The report file and the firmware's digest on Windows: the C runtime's
// low-level files and the system's own hashing (CNG).
#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/report_platform.h"

// _O_BINARY stops the C runtime from turning "\n" into "\r\n", so the file gets exactly the bytes
// given.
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


struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash goes first, as it was made from the algorithm provider.
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

namespace {
bool succeeded(NTSTATUS status) { return status >= 0; }
}  // namespace

// A failure here cannot be returned; it leaves hash null, which Update and Finish test before they
// use it.
Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!succeeded(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    state_->algorithm = nullptr;
    return;
  }
  // With no buffer given for the hash object, CNG allocates it itself.
  if (!succeeded(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    state_->hash = nullptr;
  }
}

Sha256::~Sha256() = default;

bool Sha256::Update(const void* bytes, std::size_t size) {
  if (state_->hash == nullptr) return false;
  auto* next = static_cast<PUCHAR>(const_cast<void*>(bytes));
  // BCryptHashData takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5 GiB
  // goes as 1, 1 and 0.5.
  while (size > 0) {
    const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    if (!succeeded(BCryptHashData(state_->hash, next, piece, 0))) return false;
    next += piece;
    size -= piece;
  }
  return true;
}

// Ends the digest: the CNG hash handle cannot take more data afterwards, so call this once, after
// the last Update.
std::optional<Sha256::Value> Sha256::Finish() {
  Value value{};
  if (state_->hash == nullptr ||
      !succeeded(BCryptFinishHash(state_->hash, value.data(), static_cast<ULONG>(value.size()), 0))) {
    return std::nullopt;
  }
  return value;
}
