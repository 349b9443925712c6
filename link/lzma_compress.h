#pragma once
// In-process LZMA in the .lzma ("LZMA alone") form with lc 0, lp 2: a 13-byte
// header (properties, dictionary size LE32, uncompressed size LE64), then the
// raw stream without end marker.
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/error_code.h"

constexpr int kLzmaHeaderSize = 13;
// The stream's settings the box expects.
constexpr std::uint32_t kLzmaLiteralContextBits = 0;
constexpr std::uint32_t kLzmaLiteralPositionBits = 2;
constexpr std::uint32_t kLzmaPositionBits = 2;

// 0: the first *out_size bytes of `destination` are the compressed form and
// *out_size <= size. Anything else (1 when it would be larger): *out_size ==
// size and the data is untouched. `destination` may be `data` itself.
ErrorCode lzma_compress(const std::uint8_t* data, std::uint32_t size, std::uint8_t* destination,
                        std::uint32_t* out_size);

// The running program's folder with its trailing separator; empty when unknown.
std::string exe_directory();

// The pieces of the form, open to tests and tools.
// Dictionary for `size` input bytes: the smallest power of two that holds
// the input, from 4 KiB up to 8 MiB.
std::uint32_t lzma_dictionary_size(std::uint32_t size);
// (pb * 5 + lp) * 9 + lc for the settings used here.
std::uint8_t lzma_properties_byte();
void lzma_write_header(std::uint8_t header[kLzmaHeaderSize], std::uint32_t dictionary, std::uint64_t size);
// Encodes the whole form (header and stream) into `out`, which has room for
// `capacity` bytes. 0 with *form_size set; 1 when it needs more room; 39 or
// 41 when the encoder cannot run.
ErrorCode lzma_encode_form(const std::uint8_t* data, std::uint32_t size, std::uint8_t* out,
                           std::size_t capacity, std::size_t* form_size);
