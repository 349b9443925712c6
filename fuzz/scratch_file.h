#pragma once
// The fuzz input as a file, for code that reads files by path: one private
// file per process, in a directory only this process knows, removed at exit.
#include <cstddef>
#include <cstdint>
#include <string>

// The path of the scratch file; it is made on first use.
const std::string& scratch_path();

// Replaces the scratch file's content with `size` bytes; aborts when it cannot.
void write_scratch(const std::uint8_t* data, std::size_t size);

// The scratch file's whole content.
std::string read_scratch();
