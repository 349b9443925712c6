// The raw stream of the ".lzma" form from liblzma.
#include <lzma.h>

#include "link/lzma_compress.h"

// Encodes the stream behind the space kept for the header and writes the header last, so on
// failure *form_size is untouched and no header is written.
ErrorCode lzma_encode_form(const std::uint8_t* data, std::uint32_t size, std::uint8_t* out,
                           std::size_t capacity, std::size_t* form_size) {
  // Also keeps the unsigned subtraction of the header size below from wrapping round.
  if (capacity < static_cast<std::size_t>(kLzmaHeaderSize)) return kErrGeneric;
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) return kErrCompressorNotStarted;
  options.lc = kLzmaLiteralContextBits;
  options.lp = kLzmaLiteralPositionBits;
  options.pb = kLzmaPositionBits;
  // For example, 5000 input bytes get a dictionary of 8192. The header must carry this same value.
  options.dict_size = lzma_dictionary_size(size);
  options.ext_flags = 0;  // no end marker: the header carries the size
  // The EXT variant is the filter that heeds ext_flags; LZMA_VLI_UNKNOWN ends the list.
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  std::size_t stream_size = 0;
  const lzma_ret result = lzma_raw_buffer_encode(filters, nullptr, data, size, out + kLzmaHeaderSize,
                                                 &stream_size, capacity - kLzmaHeaderSize);
  if (result == LZMA_BUF_ERROR) return kErrGeneric;
  if (result == LZMA_MEM_ERROR) return kErrOutOfMemory;
  if (result != LZMA_OK) return kErrCompressorNotStarted;
  lzma_write_header(out, options.dict_size, size);
  *form_size = kLzmaHeaderSize + stream_size;
  return kOk;
}
