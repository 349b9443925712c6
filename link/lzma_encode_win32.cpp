// The raw stream of the ".lzma" form from the LZMA SDK's encoder.
#include "link/lzma_compress.h"
#include "link/lzma_sdk.h"

// Takes the same steps as the liblzma encoder: the stream goes behind the space kept for the
// header, which is written only after success.
ErrorCode lzma_encode_form(const std::uint8_t* data, std::uint32_t size, std::uint8_t* out,
                           std::size_t capacity, std::size_t* form_size) {
  // Without this test a capacity under 13 would wrap to a huge one in the subtraction below.
  if (capacity < static_cast<std::size_t>(kLzmaHeaderSize)) return kErrGeneric;
  const std::uint32_t dictionary = lzma_dictionary_size(size);
  const LzmaStreamSettings settings{kLzmaLiteralContextBits, kLzmaLiteralPositionBits, kLzmaPositionBits, dictionary};
  std::size_t stream_size = 0;
  std::uint8_t properties = 0;
  const ErrorCode result = lzma_sdk_encode_stream(data, size, settings, out + kLzmaHeaderSize,
                                                  capacity - kLzmaHeaderSize, &stream_size, &properties);
  if (result != kOk) return result;
  // The header is written from our own properties byte, (2 * 5 + 2) * 9 + 0 = 108, so an encoder
  // that used other settings would give a form that can't be decoded.
  if (properties != lzma_properties_byte()) return kErrCompressorNotStarted;
  lzma_write_header(out, dictionary, size);
  *form_size = kLzmaHeaderSize + stream_size;
  return kOk;
}
