/*
 * Builds the firmware chain that the session tests share and predicts what a box's flash holds
 * after an upgrade. chunks gives the specs, emu::build_chain turns them into bytes, and the offset
 * and span helpers walk those bytes by their header fields, so expectations follow altered specs
 * too. connect_to fills a Session from a chain without any link, while box wraps specs as options
 * for an emulated box.
 */
#include "tests/session/firmware_layout.h"

#include <algorithm>
#include <cstring>

#include "link/packet.h"
#include "session/session.h"

namespace layout {

const char kBootVersion[] = "SMT05V01000100";

namespace {

emu::ChunkSpec make_chunk(std::uint32_t id, const char* name, const char* version, std::size_t data, std::uint32_t span,
                    std::uint32_t seed) {
  emu::ChunkSpec c;
  c.id = id;
  c.name = name;
  c.version = version;
  c.data = emu::sample_code(data, seed);
  c.span = span;
  return c;
}

}  // namespace

// The order has to match the layout indices. seed * 7 plus 1 to 6 keeps the data seeds of
// different calls apart: seed 1 gives 8 to 13, seed 2 gives 15 to 20. The user database has span 0
// because it ends the chain.
std::vector<emu::ChunkSpec> chunks(std::uint32_t seed) {
  return {
      make_chunk(kChunkIdBootloader, "bootloader", kBootVersion, 0x3000, 0x4000, seed * 7 + 1),
      make_chunk(kChunkIdMainCode, "maincodeE", "1.0", 0x30000, 0x40000, seed * 7 + 2),
      make_chunk(kChunkIdSizeChecked, "sizechk", "1.0", 0x4000, 0x8000, seed * 7 + 3),
      make_chunk(kChunkIdDefaultDb, "defaultdb", "1.0", 0x8000, 0x10000, seed * 7 + 4),
      make_chunk(kChunkIdLogo1, "logo", "1", 0x2000, 0x8000, seed * 7 + 5),
      make_chunk(kChunkIdUserDb, "userdb", "1", 0x1000, 0, seed * 7 + 6),
  };
}

std::uint32_t offset_of(const std::vector<std::uint8_t>& chain, int index) {
  std::uint32_t pos = 0;
  // Adds up the next offsets of the chunks before index, so kSizeChecked lies at 0x4000 + 0x40000
  // = 0x44000. index must name a chunk of the chain.
  for (int i = 0; i < index; ++i) pos += read_be32(chain.data() + pos + kHeaderNextOffset);
  return pos;
}

std::uint32_t span_of(const std::vector<std::uint8_t>& chain, int index) {
  const std::uint8_t* header = chain.data() + offset_of(chain, index);
  const std::uint32_t next = read_be32(header + kHeaderNextOffset);
  return next ? next : read_be32(header + kHeaderLengthOffset) + 16;
}

std::vector<std::uint8_t> chunk_list_payload(const std::vector<std::uint8_t>& chain, std::uint8_t flash_code) {
  std::vector<std::uint8_t> payload = {flash_code, 0};
  std::uint32_t pos = 0;
  for (;;) {
    const std::uint8_t* header = chain.data() + pos;
    payload.insert(payload.end(), header, header + 64);
    payload.insert(payload.end(), 64, 0);
    const std::uint32_t next = read_be32(header + kHeaderNextOffset);
    // Tested after the append, so the last chunk is in the list too.
    if (next == 0) break;
    pos += next;
  }
  return payload;
}

void connect_to(Session& session, const std::vector<std::uint8_t>& chain) {
  const auto payload = chunk_list_payload(chain, 1);
  chunk_list_parse(payload.data(), static_cast<std::uint32_t>(payload.size()), session.chunk_list);
  // Cleared first, so a shorter version leaves nothing of an earlier box behind when a test
  // connects twice.
  std::memset(session.boot_version, 0, sizeof session.boot_version);
  std::memcpy(session.boot_version, chain.data() + kHeaderVersionOffset, strnlen(
      reinterpret_cast<const char*>(chain.data() + kHeaderVersionOffset), kChunkTextSize));
}

std::vector<std::uint8_t> padded_flash(std::vector<std::uint8_t> chain) {
  chain.resize(kFlashSize, 0xFF);
  return chain;
}

std::vector<std::uint8_t> upgraded_flash(const std::vector<std::uint8_t>& box_chain,
                                         const std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> expected = padded_flash(box_chain);
  // The bootloader is left out, as the check does for equal versions; the logo and the user
  // database keep the box's data.
  for (int i : {kMain, kSizeChecked, kDefaultDb}) {
    const std::uint32_t at = offset_of(file, i);
    const std::uint32_t span = span_of(file, i);
    // Reads at the file's offset but writes at the box's, as the box's layout stays. A file span
    // larger than the box's would run into the next chunk.
    std::copy(file.begin() + at, file.begin() + at + span, expected.begin() + offset_of(box_chain, i));
  }
  return expected;
}

emu::BoxOptions box(std::uint32_t version, const std::vector<emu::ChunkSpec>& specs) {
  emu::BoxOptions options;
  options.protocol_version = version;
  options.flash = padded_flash(emu::build_chain(specs));
  options.flash_size = kFlashSize;
  options.flash_code = emu::flash_code_for_size(kFlashSize);
  return options;
}

}  // namespace layout
