// The Windows build's encoder (the LZMA SDK's), run here so that its form is
// decoded by the box's decoder (liblzma), which shares no code with it.
#include "link/lzma_sdk.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "emulator/lzma_decode.h"
#include "link/lzma_compress.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The form as the Windows build writes it: our header, the SDK's stream.
std::optional<Bytes> sdk_form(const Bytes& data, std::size_t capacity) {
  const auto size = static_cast<std::uint32_t>(data.size());
  const std::uint32_t dictionary = lzma_dictionary_size(size);
  Bytes form(capacity);
  std::size_t stream_size = 0;
  std::uint8_t properties = 0;
  const LzmaStreamSettings settings{kLzmaLiteralContextBits, kLzmaLiteralPositionBits, kLzmaPositionBits, dictionary};
  // The stream goes behind the room kept for the header, and the encoder is told only what is
  // left. The capacity must not be below kLzmaHeaderSize, or this unsigned subtraction would wrap.
  if (lzma_sdk_encode_stream(data.data(), size, settings, form.data() + kLzmaHeaderSize, capacity - kLzmaHeaderSize,
                             &stream_size, &properties) != kOk)
    return std::nullopt;
  EXPECT_EQ(properties, lzma_properties_byte()) << "the SDK's own header byte for lc 0, lp 2, pb 2";
  // The header can be filled in last because its length is fixed; the resize then drops the unused
  // capacity.
  lzma_write_header(form.data(), dictionary, size);
  form.resize(kLzmaHeaderSize + stream_size);
  return form;
}

// About one round in four adds the text and the others add one instruction-like word, which gives
// the encoder both long repeats and short near-matches.
Bytes mixed(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  const std::string words = "flash burn chunk tuner menu ";
  Bytes out;
  while (out.size() < size) {
    if (random() % 4 == 0) {
      out.insert(out.end(), words.begin(), words.end());
    } else {
      const std::uint32_t word = 0x24020000u | ((random() % 8) << 16) | (random() % 64) * 4;
      for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
    }
  }
  out.resize(size);
  return out;
}

TEST(LzmaSdkEncoder, FormDecodesWithTheBoxDecoder) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"code", mixed(200000, 1)}, {"zeros", Bytes(65536, 0)}, {"erased", Bytes(5000, 0xFF)},
      {"tiny", mixed(40, 2)},     {"one byte", {0x42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra 1024 bytes are needed by the smallest inputs, whose header and stream together are
    // longer than the data.
    const auto form = sdk_form(c.data, c.data.size() + 1024);
    ASSERT_TRUE(form.has_value());
    Bytes decoded;
    ASSERT_TRUE(emu::lzma_alone_decode(*form, c.data.size(), &decoded));
    EXPECT_TRUE(decoded == c.data);
  }
}

TEST(LzmaSdkEncoder, CompressesAboutAsWellAsLiblzma) {
  const Bytes data = mixed(300000, 3);
  // The capacity is the data's own size, so getting a form at all already shows that it didn't
  // grow.
  const auto sdk = sdk_form(data, data.size());
  ASSERT_TRUE(sdk.has_value());
  Bytes ours(data.size());
  std::size_t ours_size = 0;
  // The liblzma form is the yardstick: the limit below is its size plus a twentieth, so 100000
  // bytes would allow 105000.
  ASSERT_EQ(lzma_encode_form(data.data(), static_cast<std::uint32_t>(data.size()), ours.data(), ours.size(), &ours_size),
            kOk);
  // The box's time goes by the bytes sent: the Windows build must not send many more.
  EXPECT_LE(sdk->size(), ours_size + ours_size / 20);
}

// Random bytes don't compress, so their stream can't fit in the 4096 bytes offered and the encoder
// has to run out of room.
TEST(LzmaSdkEncoder, TooLittleRoomIsSaidAndNothingWrittenBeyondIt) {
  std::mt19937 random(4);
  Bytes noise(4096);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  const std::uint32_t size = static_cast<std::uint32_t>(noise.size());
  Bytes out(size + 64, 0xEE);
  std::size_t stream_size = 0;
  std::uint8_t properties = 0;
  const LzmaStreamSettings settings{kLzmaLiteralContextBits, kLzmaLiteralPositionBits, kLzmaPositionBits,
                                    lzma_dictionary_size(size)};
  // The room passed is size, not out.size(). The 64 bytes behind it are a guard that the loop
  // below checks for the 0xEE filling.
  EXPECT_EQ(lzma_sdk_encode_stream(noise.data(), size, settings, out.data(), size, &stream_size, &properties),
            kErrGeneric);
  for (std::size_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
}

}  // namespace
