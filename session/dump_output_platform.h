#pragma once
// What the dump target's shared code needs from each system's file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "session/dump_output.h"

// All of `bytes` to `fd`; false with errno set when a write failed.
bool dump_write_all(int fd, const std::uint8_t* bytes, std::size_t size);
// The system's text for an errno value.
std::string dump_error_text(int error);
bool dump_standard_output_is_terminal();
// The rules for a named target (not "-"): what it is, and whether it may be written.
DumpTarget check_named_dump_target(const std::string& name);
