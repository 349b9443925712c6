/*
 * Turns chunk descriptions into the bytes of a chain, and supplies descriptions and filler data
 * for a sample image. sample_image passes the result of sample_chunks to build_chain, which
 * appends header, data and padding chunk by chunk and stores the CRC after the other header
 * fields. No state outlives a call, so equal input gives equal bytes.
 */
#include "emulator/firmware_builder.h"

#include <algorithm>
#include <cstring>

#include "image/chunk.h"
#include "link/big_endian.h"
#include "link/crc32.h"

namespace emu {
namespace {

void put_text(std::uint8_t* field, const std::string& text, bool raw) {
  std::memset(field, 0, kChunkTextSize);
  // Without `raw` the last byte of the field stays zero, so a text of 16 characters loses its last
  // one.
  const std::size_t limit = raw ? kChunkTextSize : kChunkTextSize - 1;
  std::memcpy(field, text.data(), std::min(text.size(), limit));
}

std::uint32_t span_of(const ChunkSpec& c) {
  const auto natural = static_cast<std::uint32_t>(kChunkHeaderSize + c.data.size());
  return c.span ? c.span : natural;
}

}  // namespace

std::vector<std::uint8_t> build_chain(const std::vector<ChunkSpec>& chunks) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const ChunkSpec& c = chunks[i];
    const bool last = i + 1 == chunks.size();
    // A span too small for the chunk is raised, which keeps the data copy inside the buffer: 100
    // data bytes with span 200 take 228.
    const std::uint32_t span = std::max<std::uint32_t>(span_of(c), kChunkHeaderSize + c.data.size());
    const std::size_t start = out.size();
    out.resize(start + span, 0xFF);
    // Taken after the resize, which may move the buffer.
    std::uint8_t* h = out.data() + start;
    std::memset(h, 0, kChunkHeaderSize);
    if (!c.data.empty()) std::memcpy(h + kChunkHeaderSize, c.data.data(), c.data.size());
    // The length counts from offset 16, not from the chunk's start, so a chunk without data has
    // 112.
    const auto length = c.length.value_or(static_cast<std::uint32_t>(kChunkHeaderSize - 16 + c.data.size()));
    write_be32(h + kHeaderIdOffset, c.id);
    write_be32(h + kHeaderLengthOffset, length);
    write_be32(h + kHeaderNextOffset, c.next_offset.value_or(last ? 0 : span));
    put_text(h + kHeaderNameOffset, c.name, c.raw_name);
    put_text(h + kHeaderVersionOffset, c.version, false);
    put_text(h + kHeaderExtraOffset, c.extra_text, false);
    if (c.no_crc) {
      std::memcpy(h + kHeaderCrcOffset, kNoCrcTag, 4);
    } else {
      // The CRC covers `length` bytes from offset 16, within what was laid out.
      const std::size_t avail = out.size() - (start + kHeaderCrcStart);
      // An overriding length goes into the header as given, but the CRC stops at the end of this
      // chunk's padding.
      const int covered = static_cast<int>(std::min<std::size_t>(length, avail));
      std::uint32_t crc = crc32_of(h + kHeaderCrcStart, covered);
      if (c.corrupt_crc) crc ^= 0x00010000u;
      write_be32(h + kHeaderCrcOffset, crc);
    }
  }
  return out;
}

std::vector<std::uint8_t> sample_code(std::size_t size, std::uint32_t seed) {
  // Instruction-like words with a small vocabulary: compressible, not trivial.
  std::vector<std::uint8_t> out(size);
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < size; i += 4) {
    state = state * 1103515245u + 12345u;
    const std::uint32_t op = (state >> 16) % 24;
    const std::uint32_t word = 0x24000000u | (op << 21) | ((state >> 8) & 0x1F);
    // Words are stored high byte first and the last one may be cut: size 6 gives one word and two
    // bytes of the next.
    for (std::size_t k = 0; k < 4 && i + k < size; ++k) out[i + k] = static_cast<std::uint8_t>(word >> (24 - 8 * k));
  }
  return out;
}

std::vector<ChunkSpec> sample_chunks(const SampleImage& image) {
  const std::uint32_t unit = image.flash_size / 32;  // 64 KiB in a 2 MiB flash
  auto data_for = [&](std::uint32_t span, std::uint32_t fill_percent, std::uint32_t salt) {
    const std::size_t used = (span - kChunkHeaderSize) * fill_percent / 100;
    // The salt gives each chunk its own filler, and the factor 31 keeps the salts 1 to 5 of
    // neighbouring seeds apart.
    return sample_code(used, image.seed * 31 + salt);
  };
  auto chunk = [](std::uint32_t id, std::string name, std::string version, std::vector<std::uint8_t> data,
                  std::uint32_t span) {
    ChunkSpec c;
    c.id = id;
    c.name = std::move(name);
    c.version = std::move(version);
    c.data = std::move(data);
    c.span = span;
    return c;
  };
  std::vector<ChunkSpec> chunks;
  chunks.push_back(chunk(kChunkIdBootloader, "bootloader", image.boot_version, data_for(unit, 90, 1), unit));
  chunks.push_back(chunk(kChunkIdMainCode, image.main_name, image.main_version, data_for(unit * 24, 85, 2), unit * 24));
  chunks.push_back(chunk(kChunkIdDefaultDb, "defaultdb", image.main_version, data_for(unit * 4, 60, 3), unit * 4));
  chunks.push_back(chunk(kChunkIdUserDb, "userdb", "1", data_for(unit * 2, 10, 4), unit * 2));
  // The spans above add up to 31 units. With span 0 the logo takes header plus data, 32832 of the
  // last 65536 bytes in a 2 MiB flash.
  chunks.push_back(chunk(kChunkIdLogo1, "logo", "1", data_for(unit, 50, 5), 0));
  return chunks;
}

std::vector<std::uint8_t> sample_image(const SampleImage& image) { return build_chain(sample_chunks(image)); }

}  // namespace emu
