/*
 * Checks a CRC-32 that exists in two forms, one driven by a table and one working bit by bit. Both
 * are run on fixed texts and on pseudo-random data and must agree, also when the table form is
 * chained over two pieces. The table itself is held against entries worked out here by plain
 * shifting.
 */
#include "link/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace {

using test_bytes::bytes_of;

// One register step of the polynomial, written out from its definition.
std::uint32_t reference_entry(std::uint32_t index) {
  // The index enters at the top because bits leave the register from that end. Index 1 starts as
  // 0x01000000, reaches 0x80000000 after seven shifts, and the eighth pushes the bit out and
  // leaves the polynomial, 0x04C11DB7.
  std::uint32_t reg = index << 24;
  for (int step = 0; step < 8; ++step) reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
  return reg;
}

TEST(Crc32, KnownValues) {
  struct Case {
    std::string text;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"123456789", 0x0376E6E7u},
      {"", kCrcInitial},
      {std::string(1, '\0'), 0x4E08BFB4u},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.text.size());
    EXPECT_EQ(crc32_update(kCrcInitial, bytes_of(c.text).data(), n), c.crc) << '"' << c.text << '"';
    EXPECT_EQ(crc32_bitwise(kCrcInitial, bytes_of(c.text).data(), n), c.crc) << '"' << c.text << '"';
  }
}

TEST(Crc32, NoBytesLeavesTheRunningValue) {
  const std::uint8_t byte = 0x5A;
  for (std::uint32_t start : {kCrcInitial, 0u, 0x12345678u}) {
    EXPECT_EQ(crc32_update(start, &byte, 0), start);
    EXPECT_EQ(crc32_update(start, &byte, -3), start);
  }
}

// The table is a constant: it is ready before any code runs.
static_assert(crc32_table[1] == 0x04C11DB7u);
static_assert(crc32_table[255] == crc32_bitwise_byte(0xFF000000u, 0));

TEST(Crc32, TableHoldsThePolynomialSteps) {
  EXPECT_EQ(crc32_table[0], 0u);
  EXPECT_EQ(crc32_table[1], 0x04C11DB7u);
  for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(crc32_table[i], reference_entry(i)) << "entry " << i;
}

TEST(Crc32, TableAndBitwiseAgreeAndChain) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> data(3000);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  // With n = 1 the first half is empty, so chaining is also tried from a call with no bytes; 17
  // splits into 8 and 9.
  for (int n : {1, 2, 17, 1024, 3000}) {
    const std::uint32_t whole = crc32_update(kCrcInitial, data.data(), n);
    EXPECT_EQ(whole, crc32_bitwise(kCrcInitial, data.data(), n)) << n;
    // The firmware-file scan chains calls by passing the previous result.
    const int half = n / 2;
    EXPECT_EQ(crc32_update(crc32_update(kCrcInitial, data.data(), half), data.data() + half, n - half), whole) << n;
  }
  EXPECT_EQ(crc32_of(data.data(), 3000), crc32_update(kCrcInitial, data.data(), 3000));
}

}  // namespace
