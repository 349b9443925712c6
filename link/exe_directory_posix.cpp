/*
 * Finds the running program's folder by reading the /proc/self/exe link and cutting the path after
 * its last slash.
 */
#include <unistd.h>

#include <climits>

#include "link/lzma_compress.h"

std::string exe_directory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink cuts a long path silently, so a full buffer counts as failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  std::string full(path, static_cast<std::size_t>(length));
  const std::size_t cut = full.find_last_of('/');
  return cut == std::string::npos ? std::string{} : full.substr(0, cut + 1);
}
