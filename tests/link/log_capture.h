#pragma once
// Collects what the link layer logs while a test runs.
#include <string>
#include <vector>

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every message so far, formatted, with its level.
  struct Entry {
    unsigned level;
    std::string text;
  };
  const std::vector<Entry>& entries() const;
};
