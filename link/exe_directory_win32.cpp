#include <windows.h>

#include <vector>

#include "link/lzma_compress.h"

std::string exe_directory() {
  // A path may be longer than MAX_PATH; the call says so by filling the buffer.
  std::vector<char> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      const std::string full(path.data(), length);
      const std::size_t cut = full.find_last_of("\\/");
      return cut == std::string::npos ? std::string{} : full.substr(0, cut + 1);
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}
