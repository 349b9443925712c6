#pragma once
// A folder of the test's own in the system's temporary folder, removed with
// its content when the test is done with it. Made the same way on Linux and
// Windows: a random name, taken only when no such folder exists yet.
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

class TempFolder {
 public:
  // `prefix` names the folder after its test, for whoever finds one left over.
  explicit TempFolder(const std::string& prefix = "stb-test") {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(seed()));
      const std::filesystem::path candidate = base / (prefix + suffix);
      std::error_code error;
      // False when the name is taken: nobody else's folder is used.
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("cannot make a folder in " + base.string());
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};
