#include "link/crc32.h"

#include <mutex>

std::uint32_t crc32_table[256];

std::uint32_t crc32_bitwise(std::uint32_t crc, const std::uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    crc ^= static_cast<std::uint32_t>(bytes[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80000000u) ? (crc << 1) ^ kCrcPolynomial : crc << 1;
    }
  }
  return crc;
}

void crc32_init_table() {
  // Rebuilding writes the same values, so concurrent builders are harmless;
  // the once-flag only saves the work.
  static std::once_flag built;
  std::call_once(built, [] {
    const std::uint8_t zero = 0;
    for (std::uint32_t i = 0; i < 256; ++i) crc32_table[i] = crc32_bitwise(i << 24, &zero, 1);
  });
}

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) crc = (crc << 8) ^ crc32_table[(crc >> 24) ^ bytes[i]];
  return crc;
}

std::uint32_t crc32_of(const std::uint8_t* bytes, int count) {
  crc32_init_table();
  return crc32_update(kCrcInitial, bytes, count);
}
