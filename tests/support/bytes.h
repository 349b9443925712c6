/*
 * Builds and takes apart byte vectors, so that a test can spell out a message from words, texts
 * and checksums. The builders return new vectors and can be nested inside concat, while append
 * extends its first argument in place.
 */
#pragma once
// Byte helpers for every test: texts as bytes, big- and little-endian
// words, joins, slices and CRCs.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "link/big_endian.h"
#include "link/crc32.h"

namespace test_bytes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes be32(std::uint32_t value) {
  Bytes out(4);
  write_be32(out.data(), value);
  return out;
}

// Bits above the low 16 are dropped: 0x12345 becomes 0x23, 0x45.
inline Bytes be16(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Lowest byte first: 0x01020304 becomes 04 03 02 01.
inline Bytes le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// `more` must be another vector than `out`, as insert does not allow a range from its own vector.
inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Requires from + count to be at most bytes.size().
inline Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

inline std::uint32_t crc_of(const Bytes& bytes) { return crc32_of(bytes.data(), static_cast<int>(bytes.size())); }

// The bytes followed by their CRC, big-endian: how blocks travel.
inline Bytes with_crc(const Bytes& bytes) { return concat({bytes, be32(crc_of(bytes))}); }

}  // namespace test_bytes
