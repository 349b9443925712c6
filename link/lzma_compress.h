#pragma once
// In-process LZMA in the .lzma ("LZMA alone") form with lc 0, lp 2: a 13-byte
// header (properties, dictionary size LE32, uncompressed size LE64), then the
// raw stream without end marker.
#include <cstdint>
#include <string>

#include "link/error_code.h"

constexpr int kLzmaHeaderSize = 13;

// 0: the first *out_size bytes of `destination` are the compressed form and
// *out_size <= size. Anything else (1 when it would be larger): *out_size ==
// size and the data is untouched. `destination` may be `data` itself.
ErrorCode lzma_compress(const std::uint8_t* data, std::uint32_t size, std::uint8_t* destination,
                        std::uint32_t* out_size);

// The running program's folder with its trailing separator; empty when unknown.
std::string exe_directory();
