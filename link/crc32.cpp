/*
 * Folds a buffer into a running CRC, bitwise or by table, with equal results.
 */
#include "link/crc32.h"

std::uint32_t crc32_bitwise(std::uint32_t crc, const std::uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) crc = crc32_bitwise_byte(crc, bytes[i]);
  return crc;
}

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, int count) {
  // The shift leaves only the top eight bits, so the index stays below 256.
  for (int i = 0; i < count; ++i) crc = (crc << 8) ^ crc32_table[(crc >> 24) ^ bytes[i]];
  return crc;
}

std::uint32_t crc32_of(const std::uint8_t* bytes, int count) { return crc32_update(kCrcInitial, bytes, count); }
