#pragma once
// A private folder (mode 0700, unique name; on Windows in the user's own
// temporary folder) removed with everything in it.
#include <string>

class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // `name` in the folder, with the system's separator.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};
