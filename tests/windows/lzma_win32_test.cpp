// The Windows build's lzma_compress (the LZMA SDK's encoder) in the form the
// box takes, decoded by the box's decoder.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "emulator/lzma_decode.h"
#include "link/lzma_compress.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Makes compressible data from 32-bit words stored low byte first. The low byte is a multiple of 4
// from 0 to 252: with 0x14 a word goes out as 14 00 BF 8F. A fixed seed gives the same bytes on
// each run.
Bytes code_like(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < size) {
    const std::uint32_t word = 0x8FBF0000u | ((random() % 8) << 16) | (random() % 64) * 4;
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  // The loop adds whole words, so a size that is no multiple of four overshoots: 10 gives 12
  // bytes, cut back to 10 here.
  out.resize(size);
  return out;
}

TEST(LzmaWin32, CompressedFormDecodesBackWithTheHeaderTheBoxExpects) {
  for (const Bytes& data : {code_like(300000, 1), Bytes(65536, 0), Bytes(5000, 0xFF), code_like(700, 2)}) {
    SCOPED_TRACE(data.size());
    Bytes buffer = data;
    std::uint32_t out_size = 0;
    // Source and destination are the same buffer, so this also checks compression in place; data
    // keeps the original for the comparison.
    ASSERT_EQ(lzma_compress(buffer.data(), static_cast<std::uint32_t>(buffer.size()), buffer.data(), &out_size), kOk);
    ASSERT_LT(out_size, data.size());
    // LZMA packs its three settings as (pb * 5 + lp) * 9 + lc: (2 * 5 + 2) * 9 + 0 is 108, or
    // 0x6C.
    EXPECT_EQ(buffer[0], 0x6C) << "lc 0, lp 2, pb 2";
    std::uint64_t size = 0;
    // The unpacked size sits in bytes 5 to 12, low byte first, behind the property byte and the
    // four-byte dictionary size. Reading from the top down rebuilds it: for 65536 only byte 7 is
    // set, to 1.
    for (int i = 12; i >= 5; --i) size = (size << 8) | buffer[static_cast<std::size_t>(i)];
    EXPECT_EQ(size, data.size());
    Bytes decoded;
    ASSERT_TRUE(emu::lzma_alone_decode(Bytes(buffer.begin(), buffer.begin() + out_size), data.size(), &decoded));
    EXPECT_TRUE(decoded == data);
  }
}

TEST(LzmaWin32, DataThatWouldGrowIsLeftAlone) {
  std::mt19937 random(9);
  Bytes noise(4096);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  Bytes buffer = noise;
  std::uint32_t out_size = 0;
  EXPECT_EQ(lzma_compress(buffer.data(), static_cast<std::uint32_t>(buffer.size()), buffer.data(), &out_size),
            kErrGeneric);
  // On this failure the size reported is the input's own and the buffer still holds the input, so
  // the caller can go on with the data as it was.
  EXPECT_EQ(out_size, noise.size());
  EXPECT_EQ(buffer, noise);
}

TEST(LzmaWin32, TheBoxDecoderRefusesAStreamThatIsCutOrLong) {
  const Bytes data = code_like(20000, 3);
  Bytes buffer = data;
  std::uint32_t out_size = 0;
  ASSERT_EQ(lzma_compress(buffer.data(), static_cast<std::uint32_t>(buffer.size()), buffer.data(), &out_size), kOk);
  const Bytes form(buffer.begin(), buffer.begin() + out_size);
  Bytes decoded;
  // Each of the three calls changes one thing about a good stream, so each refusal has a single
  // cause.
  EXPECT_FALSE(emu::lzma_alone_decode(Bytes(form.begin(), form.end() - 8), data.size(), &decoded)) << "cut";
  Bytes longer = form;
  longer.push_back(0);
  EXPECT_FALSE(emu::lzma_alone_decode(longer, data.size(), &decoded)) << "bytes behind the stream";
  EXPECT_FALSE(emu::lzma_alone_decode(form, data.size() + 1, &decoded)) << "another size expected";
}

}  // namespace
