#pragma once
// Collects what one link (or one port) logs while a test runs.
#include <string>
#include <vector>

#include "link/link.h"

class LogCapture {
 public:
  struct Entry {
    unsigned level;
    std::string text;
  };

  // A sink that appends to this capture; it must not outlive it.
  Link::LogSink sink() {
    return [this](unsigned level, const char* text) { entries_.push_back({level, text}); };
  }
  // Every message so far, formatted, with its level.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};
