#pragma once
// What the dump target's shared code needs from each system's file.
#include <cstddef>
#include <cstdint>
#include <string>

// All of `bytes` to `fd`; false with errno set when a write failed.
bool dump_write_all(int fd, const std::uint8_t* bytes, std::size_t size);
// The system's text for an errno value.
std::string dump_error_text(int error);
