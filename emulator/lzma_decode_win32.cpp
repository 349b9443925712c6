// The box's decoder on Windows, where there is no liblzma: the LZMA SDK's.
#include <cstdlib>

#include "emulator/lzma_decode.h"

extern "C" {
#include "LzmaDec.h"
}

namespace emu {
namespace {

constexpr std::size_t kPropertiesSize = 5;
constexpr std::size_t kHeaderSize = 13;

void* sdk_alloc(void*, std::size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void sdk_free(void*, void* address) { std::free(address); }
ISzAlloc sdk_allocator = {sdk_alloc, sdk_free};

}  // namespace

bool lzma_alone_decode(const std::vector<std::uint8_t>& stream, std::size_t expected,
                       std::vector<std::uint8_t>* out) {
  if (stream.size() < kHeaderSize) return false;
  std::uint64_t size = 0;
  for (std::size_t i = kHeaderSize; i-- > kPropertiesSize;) size = (size << 8) | stream[i];
  const bool size_known = size != ~std::uint64_t{0};
  if (size_known && size != expected) return false;

  // Without a size in the header the stream ends in a marker, so one byte
  // of room beyond `expected` shows a stream that would run long.
  std::vector<std::uint8_t> decoded(expected + (size_known ? 0 : 1));
  SizeT produced = decoded.size();
  SizeT consumed = stream.size() - kHeaderSize;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  static Byte no_room = 0;
  const SRes result = LzmaDecode(decoded.empty() ? &no_room : decoded.data(), &produced, stream.data() + kHeaderSize,
                                 &consumed, stream.data(), kPropertiesSize, LZMA_FINISH_END, &status, &sdk_allocator);
  if (result != SZ_OK || produced != expected || consumed != stream.size() - kHeaderSize) return false;
  if (status != LZMA_STATUS_FINISHED_WITH_MARK && status != LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK) return false;
  if (!size_known && status != LZMA_STATUS_FINISHED_WITH_MARK) return false;
  decoded.resize(produced);
  *out = std::move(decoded);
  return true;
}

}  // namespace emu
