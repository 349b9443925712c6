#pragma once
// CRC-32 with polynomial 0x04C11DB7, most significant bit first, no
// reflection, start value 0xFFFFFFFF supplied by the caller, no final XOR.
#include <cstdint>

constexpr std::uint32_t kCrcPolynomial = 0x04C11DB7u;
constexpr std::uint32_t kCrcInitial = 0xFFFFFFFFu;

extern std::uint32_t crc32_table[256];

void crc32_init_table();
// A count of 0 or less returns `crc` unchanged.
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, int count);
std::uint32_t crc32_bitwise(std::uint32_t crc, const std::uint8_t* bytes, int count);

// Convenience: crc32_update from kCrcInitial.
std::uint32_t crc32_of(const std::uint8_t* bytes, int count);
