#pragma once
// Files the programs read (firmware, settings, flash images) must be regular
// files: a folder has no bytes to read, and a FIFO or a device may block for
// ever or never end. Checked before anything opens the file.
#include <string>

enum class InputFileState { kRegular, kMissing, kNotRegular, kUnreadable };

struct InputFileCheck {
  InputFileState state = InputFileState::kMissing;
  // What is wrong, as the end of a sentence about the file: "is a folder,
  // not a file", "does not exist", "cannot be read: Permission denied".
  std::string reason;

  bool ok() const { return state == InputFileState::kRegular; }
};

InputFileCheck check_input_file(const std::string& path);
