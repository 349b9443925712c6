#pragma once
// The LZMA SDK's C encoder behind the raw-stream step of lzma_encode_form:
// the Windows build's encoder (there is no liblzma for it), built on Linux
// too so that its output is checked against the same decoders.
#include <cstddef>
#include <cstdint>

#include "link/error_code.h"

struct LzmaStreamSettings {
  std::uint32_t literal_context_bits;
  std::uint32_t literal_position_bits;
  std::uint32_t position_bits;
  std::uint32_t dictionary;
};

// Encodes `data` as a raw LZMA1 stream without end marker into `out`
// (`capacity` bytes). 0 with *stream_size set; 1 when it needs more room;
// 39 out of memory; 41 when the encoder cannot run with these settings.
// *properties_byte is the encoder's own header byte for the settings.
ErrorCode lzma_sdk_encode_stream(const std::uint8_t* data, std::uint32_t size, const LzmaStreamSettings& settings,
                                 std::uint8_t* out, std::size_t capacity, std::size_t* stream_size,
                                 std::uint8_t* properties_byte);
