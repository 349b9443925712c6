/*
 * Tries random names in the system's temporary path until one can be created as a new folder;
 * path_ stays empty if none can, and the destructor then removes nothing.
 */
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "cli/temp_dir.h"

namespace {

constexpr int kNameAttempts = 16;

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  char base[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof base, base);
  // 0 means failure, and a length above MAX_PATH that the path did not fit. A path that is
  // returned ends in a backslash, so the prefix follows directly.
  if (length == 0 || length > MAX_PATH) return;
  std::random_device seed;
  std::mt19937 generator(seed());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(generator()));
    const std::string candidate = std::string(base, length) + prefix + suffix;
    // Fails on a name that exists: no folder of another's is taken over.
    if (CreateDirectoryA(candidate.c_str(), nullptr) != 0) {
      path_ = candidate;
      return;
    }
    // Only a taken name is worth another try.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

std::string TempDir::File(const std::string& name) const { return path_ + "\\" + name; }
