#pragma once
// Builds chunk chains: the virtual box's flash, generated firmware files for
// the demo, and crafted files for tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

struct ChunkSpec {
  std::uint32_t id = 0;
  std::string name;
  std::string version;
  std::string extra_text;
  std::vector<std::uint8_t> data;  // bytes behind the 128-byte header
  // Room the chunk takes in the chain; 0 means header plus data. Padding is 0xFF.
  std::uint32_t span = 0;
  bool no_crc = false;                          // "NCRC" in the crc field
  bool corrupt_crc = false;                     // store a wrong CRC
  std::optional<std::uint32_t> length;          // override the header's length
  std::optional<std::uint32_t> next_offset;     // override the header's next_offset
  bool raw_name = false;                        // copy all 16 name bytes, no NUL added
};

// Lays the chunks back to back; every chunk but the last gets next_offset =
// its span, the last 0 (unless overridden).
std::vector<std::uint8_t> build_chain(const std::vector<ChunkSpec>& chunks);

// Deterministic filler that compresses roughly like real code.
std::vector<std::uint8_t> sample_code(std::size_t size, std::uint32_t seed);

struct SampleImage {
  std::string boot_version = "SMT05 v1.00 001";  // 15 characters at most: the field keeps its NUL
  std::string main_name = "maincodeE";
  std::string main_version = "1.0.0";
  std::uint32_t seed = 1;
  std::uint32_t flash_size = 0x200000;
};

// A realistic chain filling `flash_size`: bootloader, main code, default
// database, user database, logo. Chunk spans are fixed by flash_size so that
// two images with different seeds or versions share one layout.
std::vector<ChunkSpec> sample_chunks(const SampleImage& image);
std::vector<std::uint8_t> sample_image(const SampleImage& image);

}  // namespace emu
