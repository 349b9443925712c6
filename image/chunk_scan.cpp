// The scan that verifies a firmware file's chain and finds one chunk in it.
#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <unordered_map>

#include "image/chunk.h"
#include "link/big_endian.h"
#include "link/crc32.h"

namespace {

constexpr std::uint32_t kIdBit0 = 1u;
constexpr std::uint32_t kIdPairSum = 0xFF;  // most significant byte + second byte of every later id
constexpr std::size_t kCrcPiece = 1024;

struct DecodedHeader {
  std::uint32_t id;
  std::uint32_t length;
  std::uint32_t next_offset;
  std::uint32_t crc;
  bool no_crc;
};

using HeaderBytes = std::array<std::uint8_t, kChunkHeaderSize>;

DecodedHeader decode_header(const HeaderBytes& bytes) {
  DecodedHeader header{};
  header.id = read_be32(bytes.data() + kHeaderIdOffset);
  header.length = read_be32(bytes.data() + kHeaderLengthOffset);
  header.next_offset = read_be32(bytes.data() + kHeaderNextOffset);
  header.crc = read_be32(bytes.data() + kHeaderCrcOffset);
  header.no_crc = std::memcmp(bytes.data() + kHeaderCrcOffset, kNoCrcTag, sizeof kNoCrcTag) == 0;
  return header;
}

bool read_at(std::ifstream& file, std::uint64_t pos, std::uint8_t* buffer, std::size_t count) {
  file.clear();
  file.seekg(static_cast<std::streamoff>(pos));
  file.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
  return file && static_cast<std::size_t>(file.gcount()) == count;
}

bool id_pair_ok(std::uint32_t id) { return ((id >> 24) + ((id >> 16) & 0xFF)) == kIdPairSum; }

// The header's own bounds: known id form after the first, span within reach,
// data within the span.
bool header_bounds_ok(const DecodedHeader& header, int index) {
  if (index != 0 && !id_pair_ok(header.id)) return false;
  if (header.next_offset > kMaxNextOffset) return false;
  const std::uint64_t used = std::uint64_t{header.length} + kHeaderCrcStart;
  return header.next_offset == 0 || used <= header.next_offset;
}

// The CRC of the chunk's data; nothing when the data runs past the file's end.
bool data_crc(std::ifstream& file, std::uint64_t file_size, std::uint64_t pos, const DecodedHeader& header,
              std::uint32_t& crc) {
  const std::uint64_t start = pos + kHeaderCrcStart;
  if (start + header.length > file_size) return false;

  std::array<std::uint8_t, kCrcPiece> piece{};
  file.clear();
  file.seekg(static_cast<std::streamoff>(start));
  crc = kCrcInitial;
  std::uint64_t left = header.length;
  while (left > 0) {
    const std::size_t count = left < kCrcPiece ? static_cast<std::size_t>(left) : kCrcPiece;
    file.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(count));
    if (!file || static_cast<std::size_t>(file.gcount()) != count) return false;
    crc = crc32_update(crc, piece.data(), static_cast<int>(count));
    left -= count;
  }
  return true;
}

ChainFault crc_fault(std::ifstream& file, std::uint64_t file_size, std::uint64_t pos, const DecodedHeader& header,
                     ChainScan& scan) {
  if (header.no_crc) return ChainFault::kNone;
  std::uint32_t crc = 0;
  if (!data_crc(file, file_size, pos, header, crc)) return ChainFault::kTruncated;
  if (crc == header.crc) return ChainFault::kNone;
  scan.crc = header.crc;
  scan.computed_crc = crc;
  return ChainFault::kCrcMismatch;
}

// The user database is sent with its own length; every other chunk with its span.
std::uint32_t send_length_of(const DecodedHeader& header) {
  if (header.id != kChunkIdUserDb) return header.next_offset;
  const std::uint64_t length = std::uint64_t{header.length} + kHeaderCrcStart;
  // A length that does not fit counts as unusable, like an empty one.
  return length > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(length);
}

// A later chunk of the same id replaces the earlier one, as the walk keeps the last match.
using EntryIndex = std::unordered_map<std::uint32_t, std::size_t>;

void record_entry(FileChain& chain, EntryIndex& index_of_id, const HeaderBytes& bytes, const DecodedHeader& header,
                  std::uint64_t pos) {
  FileChainEntry entry;
  entry.id = header.id & ~kIdBit0;
  entry.offset = static_cast<std::uint32_t>(pos);
  entry.send_length = send_length_of(header);
  const int text_offset = header.id == kChunkIdBootloader ? kHeaderVersionOffset : kHeaderNameOffset;
  std::memcpy(entry.match_text, bytes.data() + text_offset, kChunkTextSize);
  const auto [known, added] = index_of_id.try_emplace(entry.id, chain.entries.size());
  if (added) {
    chain.entries.push_back(entry);
  } else {
    chain.entries[known->second] = entry;
  }
}

std::uint64_t size_of(std::ifstream& file) {
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

// Walks the chain, calling `visit(bytes, header, pos)` for every sound
// chunk; stops at the first fault or at the chunk that ends the chain.
template <typename Visit>
ChainScan walk_chain(std::ifstream& file, std::uint64_t file_size, Visit visit) {
  ChainScan scan;
  if (file_size < kChunkHeaderSize) {
    scan.fault = ChainFault::kTooShort;
    return scan;
  }
  HeaderBytes bytes{};
  for (;;) {
    scan.index = scan.chunks;
    if (scan.offset + kChunkHeaderSize > file_size) {
      scan.fault = ChainFault::kNoEnd;
      return scan;
    }
    if (!read_at(file, scan.offset, bytes.data(), bytes.size())) {
      scan.fault = ChainFault::kCannotOpen;
      return scan;
    }
    const DecodedHeader header = decode_header(bytes);
    scan.id = header.id;
    if (!header_bounds_ok(header, scan.index)) {
      scan.fault = scan.index != 0 && !id_pair_ok(header.id) ? ChainFault::kBadId : ChainFault::kBadBounds;
      return scan;
    }
    scan.fault = crc_fault(file, file_size, scan.offset, header, scan);
    if (scan.fault != ChainFault::kNone) return scan;
    ++scan.chunks;
    visit(bytes, header, scan.offset);
    if (header.next_offset == 0) return scan;
    scan.offset += header.next_offset;
  }
}

}  // namespace

FileChain chunk_chain_scan(const char* path) {
  FileChain chain;
  chain.scan.fault = ChainFault::kCannotOpen;
  if (path == nullptr || path[0] == '\0') return chain;
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return chain;
  chain.opened = true;
  chain.file_size = size_of(file);

  EntryIndex index_of_id;
  chain.scan = walk_chain(file, chain.file_size, [&](const HeaderBytes& bytes, const DecodedHeader& header,
                                                     std::uint64_t pos) {
    // Offsets beyond 32 bits cannot be reported, so a chunk there is never a match.
    if (pos <= std::numeric_limits<std::uint32_t>::max()) record_entry(chain, index_of_id, bytes, header, pos);
  });
  chain.sound = chain.scan.fault == ChainFault::kNone;
  return chain;
}

ChainScan chunk_scan_file(const char* path) { return chunk_chain_scan(path).scan; }

int chunk_chain_find(const FileChain& chain, std::uint32_t wanted_id, std::uint32_t* offset,
                     std::uint32_t* send_length, std::uint8_t* match_text) {
  if (offset == nullptr || send_length == nullptr || match_text == nullptr) return 0;
  for (const FileChainEntry& entry : chain.entries) {
    if (entry.id != (wanted_id & ~kIdBit0)) continue;
    *offset = entry.offset;
    *send_length = entry.send_length;
    std::memcpy(match_text, entry.match_text, kChunkTextSize);
    return chain.sound && entry.send_length != 0 ? 1 : 0;
  }
  return 0;
}

int chunk_find_in_file(const char* path, std::uint32_t wanted_id, std::uint32_t* offset,
                       std::uint32_t* send_length, std::uint8_t* match_text) {
  if (match_text == nullptr || offset == nullptr || send_length == nullptr) return 0;
  return chunk_chain_find(chunk_chain_scan(path), wanted_id, offset, send_length, match_text);
}
