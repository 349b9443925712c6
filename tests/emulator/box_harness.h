#pragma once
// Helpers for driving the virtual box with raw bytes: a driver on a virtual
// millisecond timeline, the tool's packets built by hand, and an independent
// reader for the packets the box sends.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/firmware_builder.h"
#include "emulator/virtual_box.h"
#include "image/chunk.h"
#include "link/crc32.h"
#include "link/packet.h"
#include "protocol/packet_commands.h"
#include "tests/support/bytes.h"

namespace box_test {

using namespace test_bytes;

// A small chain: bootloader, main code, default database, user database and
// logo, each with a span of its own, in a flash of `flash_size` bytes.
struct SmallImage {
  std::vector<emu::ChunkSpec> chunks;
  Bytes chain;
  std::uint32_t flash_size = 0;

  Bytes Flash() const {
    Bytes flash = chain;
    flash.resize(flash_size, 0xFF);
    return flash;
  }
  // Offset and span of chunk `index` in the chain.
  std::uint32_t Offset(std::size_t index) const {
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < index; ++i) offset += chunks[i].span;
    return offset;
  }
  std::uint32_t Span(std::size_t index) const { return chunks[index].span; }
  Bytes Chunk(std::size_t index) const { return slice(chain, Offset(index), Span(index)); }
};

// Bytes no compressor can shrink.
inline Bytes noise(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::uint8_t& b : out) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return out;
}

struct ImageShape {
  std::uint32_t flash_size = 0x4000;
  std::vector<std::uint32_t> spans_kib = {1, 4, 2, 1, 1};  // the last one's span is its natural size
  std::uint32_t used_percent = 75;  // of each chunk's room behind its header
  bool incompressible = false;
};

inline SmallImage small_image(std::uint32_t seed, const ImageShape& shape = {}) {
  const std::uint32_t ids[] = {kChunkIdBootloader, kChunkIdMainCode, kChunkIdDefaultDb, kChunkIdUserDb,
                               kChunkIdLogo1};
  const char* names[] = {"bootloader", "maincodeE", "defaultdb", "userdb", "logo"};
  SmallImage image;
  image.flash_size = shape.flash_size;
  for (std::size_t i = 0; i < shape.spans_kib.size(); ++i) {
    emu::ChunkSpec chunk;
    chunk.id = ids[i];
    chunk.name = names[i];
    chunk.version = i == 0 ? "SMT05 v1.00 0001" : "1.0." + std::to_string(seed);
    chunk.span = shape.spans_kib[i] * 1024;
    const std::size_t used = (chunk.span - kChunkHeaderSize) * shape.used_percent / 100;
    const std::uint32_t salt = seed * 10 + static_cast<std::uint32_t>(i);
    chunk.data = shape.incompressible ? noise(used, salt) : emu::sample_code(used, salt);
    image.chunks.push_back(chunk);
  }
  image.chain = emu::build_chain(image.chunks);
  // The last chunk's next_offset is 0: its span is header plus data.
  image.chunks.back().span = static_cast<std::uint32_t>(kChunkHeaderSize + image.chunks.back().data.size());
  return image;
}

inline emu::BoxOptions box_options(std::uint32_t version, const SmallImage& image) {
  emu::BoxOptions options;
  options.protocol_version = version;
  options.flash = image.chain;
  options.flash_size = image.flash_size;
  options.flash_code = emu::flash_code_for_size(image.flash_size);
  options.burn_report_kib = 1;
  return options;
}

// Drives a box on a virtual millisecond timeline.
class BoxDriver {
 public:
  explicit BoxDriver(emu::BoxOptions options) : box(std::move(options)) {}

  void Send(const Bytes& bytes) { box.Receive(bytes.data(), bytes.size(), now); }
  void Send(const std::string& text) { Send(bytes_of(text)); }
  // Lets `ms` pass and takes everything due by then.
  Bytes Collect(std::uint32_t ms = 5) {
    now += ms;
    box.Tick(now);
    Bytes out(box.Available(now));
    out.resize(box.Take(out.data(), out.size(), now));
    return out;
  }
  Bytes Exchange(const Bytes& bytes, std::uint32_t ms = 0) {
    Send(bytes);
    return Collect(ms);
  }
  Bytes Exchange(const std::string& text, std::uint32_t ms = 0) { return Exchange(bytes_of(text), ms); }

  emu::VirtualBox box;
  std::uint32_t now = 1000;
};

// ---------------------------------------------------------------------------
// Packets

inline Bytes tool_packet(std::uint8_t kind, std::uint32_t sequence, std::uint8_t attempt, const Bytes& data) {
  StbPacket fields;
  fields.kind = kind;
  fields.sequence = sequence;
  fields.attempt = attempt;
  fields.length = static_cast<std::uint32_t>(data.size());
  std::uint8_t header[kPacketHeaderSize];
  pkt_build_header(fields, header);
  return concat({Bytes(header, header + kPacketHeaderSize), with_crc(data)});
}

inline Bytes command_packet(std::uint32_t sequence, const std::string& text, std::uint8_t attempt = 0) {
  return tool_packet(PKT_COMMAND, sequence, attempt, bytes_of(text));
}
inline Bytes data_packet(std::uint32_t sequence, std::uint32_t block, const Bytes& payload) {
  return tool_packet(PKT_DATA, sequence, 0, concat({be32(block), payload}));
}
inline Bytes request_packet(std::uint32_t sequence, std::uint32_t number) {
  return tool_packet(PKT_REQUEST, sequence, 0, be32(number));
}
inline Bytes status_packet(std::uint32_t sequence, std::uint8_t status, std::uint32_t value) {
  return tool_packet(PKT_STATUS, sequence, 0, concat({Bytes{status}, be32(value)}));
}

// A packet as the box sent it, read field by field from the wire.
struct WirePacket {
  std::uint8_t kind = 0;
  std::uint8_t blank = 0;
  std::uint32_t sequence = 0;
  std::uint8_t attempt = 0;
  std::uint32_t length = 0;
  Bytes data;            // as on the wire (a blank packet: its block number only)
  std::size_t wire_size = 0;

  std::uint8_t status() const { return data.at(0); }
  std::uint32_t value() const { return read_be32(data.data() + 1); }
  std::uint32_t block() const { return read_be32(data.data()); }
};

// Reads back-to-back packets; any byte that is not part of a sound packet
// fails the test.
inline std::vector<WirePacket> parse_packets(const Bytes& bytes) {
  std::vector<WirePacket> packets;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    EXPECT_GE(bytes.size() - pos, std::size_t{kPacketHeaderSize}) << "short packet at " << pos;
    if (bytes.size() - pos < kPacketHeaderSize) break;
    const std::uint8_t* h = bytes.data() + pos;
    EXPECT_EQ(std::string(h, h + 4), "HEAD") << "at " << pos;
    EXPECT_EQ(read_be32(h + 15), crc32_of(h + 4, 11)) << "header CRC at " << pos;
    WirePacket p;
    p.kind = h[4];
    p.blank = h[5];
    p.sequence = read_be32(h + 6);
    p.attempt = h[10];
    p.length = read_be32(h + 11);
    const std::size_t n = (p.kind == PKT_DATA && p.blank != 0) ? 4 : p.length;
    EXPECT_LE(pos + kPacketHeaderSize + n + 4, bytes.size()) << "packet cut at " << pos;
    if (pos + kPacketHeaderSize + n + 4 > bytes.size()) break;
    p.data = slice(bytes, pos + kPacketHeaderSize, n);
    EXPECT_EQ(read_be32(bytes.data() + pos + kPacketHeaderSize + n), crc_of(p.data)) << "data CRC at " << pos;
    p.wire_size = kPacketHeaderSize + n + 4;
    pos += p.wire_size;
    packets.push_back(p);
  }
  return packets;
}

inline WirePacket only_packet(const Bytes& bytes) {
  const std::vector<WirePacket> packets = parse_packets(bytes);
  EXPECT_EQ(packets.size(), 1u);
  return packets.empty() ? WirePacket{} : packets.front();
}

}  // namespace box_test
