#pragma once
// CRC-32 with polynomial 0x04C11DB7, most significant bit first, no
// reflection, start value 0xFFFFFFFF supplied by the caller, no final XOR.
#include <array>
#include <cstdint>

constexpr std::uint32_t kCrcPolynomial = 0x04C11DB7u;
constexpr std::uint32_t kCrcInitial = 0xFFFFFFFFu;

// One byte through the shift register, bit by bit.
constexpr std::uint32_t crc32_bitwise_byte(std::uint32_t crc, std::uint8_t byte) {
  crc ^= static_cast<std::uint32_t>(byte) << 24;
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ kCrcPolynomial : crc << 1;
  return crc;
}

constexpr std::array<std::uint32_t, 256> crc32_make_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) table[i] = crc32_bitwise_byte(i << 24, 0);
  return table;
}

// Built by the compiler: nothing to initialise, nothing shared that changes.
inline constexpr std::array<std::uint32_t, 256> crc32_table = crc32_make_table();

// A count of 0 or less returns `crc` unchanged.
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, int count);
std::uint32_t crc32_bitwise(std::uint32_t crc, const std::uint8_t* bytes, int count);

// Convenience: crc32_update from kCrcInitial.
std::uint32_t crc32_of(const std::uint8_t* bytes, int count);
