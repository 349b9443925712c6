#include "link/lzma_sdk.h"

#include <cstdlib>

extern "C" {
#include "LzmaEnc.h"
}

namespace {

// The encoder's tables and match finder, from the C heap.
void* sdk_alloc(void*, std::size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void sdk_free(void*, void* address) { std::free(address); }
ISzAlloc sdk_allocator = {sdk_alloc, sdk_free};

// liblzma's default preset (level 6, match length 64), so that both
// encoders compress alike.
constexpr int kLevel = 6;
constexpr int kFastBytes = 64;
constexpr int kPropertiesSize = 5;  // the byte of lc/lp/pb, then the dictionary

}  // namespace

ErrorCode lzma_sdk_encode_stream(const std::uint8_t* data, std::uint32_t size, const LzmaStreamSettings& settings,
                                 std::uint8_t* out, std::size_t capacity, std::size_t* stream_size,
                                 std::uint8_t* properties_byte) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = kLevel;
  props.dictSize = settings.dictionary;
  props.lc = static_cast<int>(settings.literal_context_bits);
  props.lp = static_cast<int>(settings.literal_position_bits);
  props.pb = static_cast<int>(settings.position_bits);
  props.fb = kFastBytes;
  props.numThreads = 1;
  LzmaEncProps_Normalize(&props);

  Byte properties[kPropertiesSize];
  SizeT properties_size = kPropertiesSize;
  SizeT written = capacity;
  // The encoder reads no byte of an empty input; it still wants a pointer.
  static const Byte kNothing = 0;
  const SRes result = LzmaEncode(out, &written, size == 0 ? &kNothing : data, size, &props, properties,
                                 &properties_size, /*writeEndMark=*/0, nullptr, &sdk_allocator, &sdk_allocator);
  if (result == SZ_ERROR_OUTPUT_EOF) return kErrGeneric;
  if (result == SZ_ERROR_MEM) return kErrOutOfMemory;
  if (result != SZ_OK || properties_size != kPropertiesSize) return kErrCompressorNotStarted;
  *stream_size = written;
  *properties_byte = properties[0];
  return kOk;
}
