// The ".lzma" form around an encoder's raw stream: 13-byte header, then a
// raw LZMA1 stream without end marker (the receiver knows the size). The
// encoder is liblzma's on Linux (lzma_encode_posix.cpp) and the LZMA SDK's
// on Windows (lzma_encode_win32.cpp).
#include "link/lzma_compress.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr std::uint32_t kSmallestDictionary = 1u << 12;
constexpr std::uint32_t kLargestDictionary = 1u << 23;

void write_le(std::uint8_t* p, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::uint32_t lzma_dictionary_size(std::uint32_t size) {
  std::uint32_t dictionary = kSmallestDictionary;
  while (dictionary < size && dictionary < kLargestDictionary) dictionary <<= 1;
  return dictionary;
}

std::uint8_t lzma_properties_byte() {
  return static_cast<std::uint8_t>((kLzmaPositionBits * 5 + kLzmaLiteralPositionBits) * 9 + kLzmaLiteralContextBits);
}

void lzma_write_header(std::uint8_t header[kLzmaHeaderSize], std::uint32_t dictionary, std::uint64_t size) {
  header[0] = lzma_properties_byte();
  write_le(header + 1, dictionary, 4);
  write_le(header + 5, size, 8);
}

ErrorCode lzma_compress(const std::uint8_t* data, std::uint32_t size, std::uint8_t* destination,
                        std::uint32_t* out_size) {
  *out_size = size;
  // Built aside, so that the caller's data stays whole when the form turns
  // out longer than the data or the encoder fails. A form as long as the
  // data still counts as compressed.
  std::unique_ptr<std::uint8_t[]> form(new (std::nothrow) std::uint8_t[size]);
  if (!form) return kErrOutOfMemory;
  std::size_t form_size = 0;
  const ErrorCode result = lzma_encode_form(data, size, form.get(), size, &form_size);
  if (result != kOk) return result;
  std::memmove(destination, form.get(), form_size);
  *out_size = static_cast<std::uint32_t>(form_size);
  return kOk;
}
