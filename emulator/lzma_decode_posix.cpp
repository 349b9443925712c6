#include "emulator/lzma_decode.h"

#include <lzma.h>

namespace emu {
namespace {

constexpr std::uint64_t kDecoderMemoryLimit = 256u << 20;

// Owns a liblzma stream for the length of one decode.
class DecoderStream {
 public:
  DecoderStream() = default;
  ~DecoderStream() { lzma_end(&stream_); }
  DecoderStream(const DecoderStream&) = delete;
  DecoderStream& operator=(const DecoderStream&) = delete;
  lzma_stream* get() { return &stream_; }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

bool lzma_alone_decode(const std::vector<std::uint8_t>& stream, std::size_t expected,
                       std::vector<std::uint8_t>* out) {
  DecoderStream decoder;
  lzma_stream* s = decoder.get();
  if (lzma_alone_decoder(s, kDecoderMemoryLimit) != LZMA_OK) return false;

  // One byte of room beyond `expected` shows a stream that would run long.
  std::vector<std::uint8_t> decoded(expected + 1);
  s->next_in = stream.data();
  s->avail_in = stream.size();
  s->next_out = decoded.data();
  s->avail_out = decoded.size();
  lzma_ret result = LZMA_OK;
  while (result == LZMA_OK) result = lzma_code(s, LZMA_FINISH);

  const std::size_t produced = decoded.size() - s->avail_out;
  if (result != LZMA_STREAM_END || produced != expected || s->avail_in != 0) return false;
  decoded.resize(produced);
  *out = std::move(decoded);
  return true;
}

}  // namespace emu
