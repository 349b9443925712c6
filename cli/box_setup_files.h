#pragma once
// The file work of the box's setup, one file per platform.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/box_setup.h"
#include "cli/text_format.h"

inline BoxSetupProblem usage_problem(std::string text) { return {std::move(text), true}; }
inline BoxSetupProblem failure(std::string text) { return {std::move(text), false}; }

inline std::string does_not_fit(const std::string& path, std::uint64_t size, std::uint32_t flash_size) {
  return "the flash file " + path + " (" + format_bytes(size) + ") does not fit into a flash of " +
         format_bytes(flash_size);
}

// Reads the flash file into `bytes`, at most one byte more than the flash
// holds, so that a file that grows while it is read is caught as well.
BoxSetupProblem read_flash_file(const std::string& path, std::uint32_t flash_size, std::vector<std::uint8_t>& bytes);

// Writes the file's bytes into a file that does not exist yet; a file that
// appeared since the check is kept. Empty when written; else why not, and
// then nothing is left behind.
std::string write_exclusively(const NewFile& file);

// Removes a file this program made.
void remove_made_file(const std::string& path);
