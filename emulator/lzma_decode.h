#pragma once
// The box's side of compressed transfers: one stream in the .lzma ("LZMA
// alone") form, decoded with liblzma.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace emu {

// True when `stream` is exactly one .lzma stream that decodes to `expected`
// bytes, which are then in `out`. Extra bytes behind the stream, a stream
// that ends early or runs long, and broken data all give false.
bool lzma_alone_decode(const std::vector<std::uint8_t>& stream, std::size_t expected,
                       std::vector<std::uint8_t>* out);

}  // namespace emu
