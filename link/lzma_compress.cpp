// In-process LZMA encoder writing the ".lzma" form: 13-byte header, then a
// raw LZMA1 stream without end marker (the receiver knows the size).
#include "link/lzma_compress.h"

#include <lzma.h>

#include <cstring>
#include <memory>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#endif

namespace {

constexpr std::uint32_t kLiteralContextBits = 0;
constexpr std::uint32_t kLiteralPositionBits = 2;
constexpr std::uint32_t kPositionBits = 2;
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
  return static_cast<std::uint8_t>((kPositionBits * 5 + kLiteralPositionBits) * 9 + kLiteralContextBits);
}

void lzma_write_header(std::uint8_t header[kLzmaHeaderSize], std::uint32_t dictionary, std::uint64_t size) {
  header[0] = lzma_properties_byte();
  write_le(header + 1, dictionary, 4);
  write_le(header + 5, size, 8);
}

ErrorCode lzma_encode_form(const std::uint8_t* data, std::uint32_t size, std::uint8_t* out,
                           std::size_t capacity, std::size_t* form_size) {
  if (capacity < static_cast<std::size_t>(kLzmaHeaderSize)) return kErrGeneric;
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) return kErrCompressorNotStarted;
  options.lc = kLiteralContextBits;
  options.lp = kLiteralPositionBits;
  options.pb = kPositionBits;
  options.dict_size = lzma_dictionary_size(size);
  options.ext_flags = 0;  // no end marker: the header carries the size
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

std::string exe_directory() {
#if defined(_WIN32)
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= static_cast<DWORD>(MAX_PATH)) return {};
  std::string full(path, length);
  const std::size_t cut = full.find_last_of('\\');
  return cut == std::string::npos ? std::string{} : full.substr(0, cut + 1);
#else
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  std::string full(path, static_cast<std::size_t>(length));
  const std::size_t cut = full.find_last_of('/');
  return cut == std::string::npos ? std::string{} : full.substr(0, cut + 1);
#endif
}
