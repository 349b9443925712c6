#pragma once
// The few system calls the report file needs, behind one small interface, so
// that a port to another system replaces this file's other half alone.
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

// A file descriptor opened for appending (created when missing, never
// truncated); -1 with the system's reason in `problem`.
int report_open_append(const std::string& path, std::string& problem);
// All of `bytes` in one write, then flushed to the disk; false when either failed.
bool report_write_synced(int fd, const std::string& bytes);
void report_close(int fd);
// The machine's name; empty when unknown.
std::string report_host_name();
// `when` as UTC on the calendar; false when it cannot be told.
bool report_utc_calendar(std::time_t when, std::tm& out);

// SHA-256 through the system's own library (libcrypto here, CNG on Windows).
class Sha256 {
 public:
  using Value = std::array<std::uint8_t, 32>;
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  // False when the digest could not be started or fed.
  bool Update(const void* bytes, std::size_t size);
  std::optional<Value> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
