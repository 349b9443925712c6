// The one walk over a firmware file's chunk chain: a record of every header
// it passes, the chain's verdict, and the lookups of the file check.
#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <unordered_map>

#include "image/chunk.h"
#include "link/big_endian.h"
#include "link/crc32.h"

namespace {

constexpr std::size_t kCrcPiece = 1024;

using HeaderBytes = std::array<std::uint8_t, kChunkHeaderSize>;

bool read_at(std::ifstream& file, std::uint64_t pos, std::uint8_t* buffer, std::size_t count) {
  file.clear();
  file.seekg(static_cast<std::streamoff>(pos));
  file.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
  return file && static_cast<std::size_t>(file.gcount()) == count;
}

std::uint64_t size_of(std::ifstream& file) {
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

ChunkRecord decode_header(const HeaderBytes& bytes, std::uint64_t pos) {
  ChunkRecord record;
  record.offset = pos;
  record.id = read_be32(bytes.data() + kHeaderIdOffset);
  record.length = read_be32(bytes.data() + kHeaderLengthOffset);
  record.next_offset = read_be32(bytes.data() + kHeaderNextOffset);
  record.crc = read_be32(bytes.data() + kHeaderCrcOffset);
  std::memcpy(record.name, bytes.data() + kHeaderNameOffset, kChunkTextSize);
  std::memcpy(record.version, bytes.data() + kHeaderVersionOffset, kChunkTextSize);
  std::memcpy(record.extra_text, bytes.data() + kHeaderExtraOffset, kChunkTextSize);
  record.role = chunk_role_of(record.id);
  record.send_length = chunk_send_length(record.id, record.length, record.next_offset);
  const bool no_crc = std::memcmp(bytes.data() + kHeaderCrcOffset, kNoCrcTag, sizeof kNoCrcTag) == 0;
  record.crc_verdict = no_crc ? CrcVerdict::kNotCarried : CrcVerdict::kGood;
  return record;
}

// The first chunk's id is not tested: a file's bootloader may carry any.
HeaderRule broken_rule(const ChunkRecord& record, std::size_t index) {
  if (index != 0 && !chunk_id_pair_ok(record.id)) return HeaderRule::kIdPair;
  if (record.next_offset > kMaxNextOffset) return HeaderRule::kNextOffsetBeyondFlash;
  const std::uint64_t used = std::uint64_t{record.length} + kHeaderCrcStart;
  if (record.next_offset != 0 && used > record.next_offset) return HeaderRule::kLengthBeyondSpan;
  return HeaderRule::kNone;
}

// Reads the chunk's CRC range in pieces and settles its CRC verdict.
void check_crc(std::ifstream& file, std::uint64_t file_size, ChunkRecord& record) {
  if (record.crc_verdict == CrcVerdict::kNotCarried) return;
  const std::uint64_t start = record.offset + kHeaderCrcStart;
  if (start + record.length > file_size) {
    record.crc_verdict = CrcVerdict::kUnreadable;
    return;
  }
  std::array<std::uint8_t, kCrcPiece> piece{};
  file.clear();
  file.seekg(static_cast<std::streamoff>(start));
  std::uint32_t crc = kCrcInitial;
  std::uint64_t left = record.length;
  while (left > 0) {
    const std::size_t count = left < kCrcPiece ? static_cast<std::size_t>(left) : kCrcPiece;
    file.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(count));
    if (!file || static_cast<std::size_t>(file.gcount()) != count) {
      record.crc_verdict = CrcVerdict::kUnreadable;
      return;
    }
    crc = crc32_update(crc, piece.data(), static_cast<int>(count));
    left -= count;
  }
  record.computed_crc = crc;
  record.crc_verdict = crc == record.crc ? CrcVerdict::kGood : CrcVerdict::kBad;
}

// The verdict is the walk's first fault. Until it falls, `scan` follows the
// walk: the chunk at hand, its offset and id, the sound chunks behind it.
class Verdict {
 public:
  bool settled() const { return settled_; }
  const ChainScan& scan() const { return scan_; }

  void At(std::size_t index, std::uint64_t offset) {
    if (settled_) return;
    scan_.index = static_cast<int>(index);
    scan_.offset = offset;
  }
  void Read(std::uint32_t id) {
    if (!settled_) scan_.id = id;
  }
  void Sound() {
    if (!settled_) ++scan_.chunks;
  }
  void Fault(ChainFault fault, const ChunkRecord* record = nullptr) {
    if (settled_) return;
    settled_ = true;
    scan_.fault = fault;
    if (record == nullptr) return;
    scan_.rule = record->broken_rule;
    if (fault == ChainFault::kCrcMismatch) {
      scan_.crc = record->crc;
      scan_.computed_crc = record->computed_crc;
    }
  }

 private:
  ChainScan scan_;
  bool settled_ = false;
};

ChainFault crc_fault(CrcVerdict verdict) {
  switch (verdict) {
    case CrcVerdict::kBad:
      return ChainFault::kCrcMismatch;
    case CrcVerdict::kUnreadable:
      return ChainFault::kTruncated;
    case CrcVerdict::kGood:
    case CrcVerdict::kNotCarried:
      break;
  }
  return ChainFault::kNone;
}

// Follows next_offset from the start of the file. Every step moves on by at
// least 16 bytes (a non-zero next_offset holds length + 16), so the walk
// ends within the file.
ChainScan walk(std::ifstream& file, std::uint64_t file_size, std::vector<ChunkRecord>& records) {
  Verdict verdict;
  if (file_size < kChunkHeaderSize) {
    verdict.Fault(ChainFault::kTooShort);
    return verdict.scan();
  }
  HeaderBytes bytes{};
  std::uint64_t pos = 0;
  for (;;) {
    verdict.At(records.size(), pos);
    if (pos + kChunkHeaderSize > file_size) {
      verdict.Fault(ChainFault::kNoEnd);
      break;
    }
    if (!read_at(file, pos, bytes.data(), bytes.size())) {
      verdict.Fault(ChainFault::kCannotOpen);
      break;
    }
    ChunkRecord record = decode_header(bytes, pos);
    verdict.Read(record.id);
    record.broken_rule = broken_rule(record, records.size());
    check_crc(file, file_size, record);
    records.push_back(record);
    const ChunkRecord& kept = records.back();
    if (kept.broken_rule != HeaderRule::kNone) {
      // Where this header says the next one lies means nothing.
      verdict.Fault(kept.broken_rule == HeaderRule::kIdPair ? ChainFault::kBadId : ChainFault::kBadBounds, &kept);
      break;
    }
    const ChainFault fault = crc_fault(kept.crc_verdict);
    if (fault != ChainFault::kNone) verdict.Fault(fault, &kept);
    verdict.Sound();
    if (kept.next_offset == 0) break;
    pos += kept.next_offset;
  }
  return verdict.scan();
}

// The file check's view: what the walk would have matched had it stopped at
// its first fault, as the check must. A later chunk of the same id replaces
// the earlier one.
void derive_entries(FileChain& chain) {
  const std::size_t usable = chain.sound ? chain.records.size() : static_cast<std::size_t>(chain.scan.chunks);
  std::unordered_map<std::uint32_t, std::size_t> index_of_id;
  for (std::size_t i = 0; i < usable; ++i) {
    const ChunkRecord& record = chain.records[i];
    // Offsets beyond 32 bits cannot be handed out, so a chunk there is never a match.
    if (record.offset > std::numeric_limits<std::uint32_t>::max()) continue;
    FileChainEntry entry;
    entry.id = record.id & ~kChunkIdVariantBit;
    entry.offset = static_cast<std::uint32_t>(record.offset);
    entry.send_length = record.send_length;
    const char* text = chunk_match_text_offset(record.id) == kHeaderVersionOffset ? record.version : record.name;
    std::memcpy(entry.match_text, text, kChunkTextSize);
    entry.record = i;
    const auto [known, added] = index_of_id.try_emplace(entry.id, chain.entries.size());
    if (added) {
      chain.entries.push_back(entry);
    } else {
      chain.entries[known->second] = entry;
    }
  }
  if (!chain.sound) return;
  for (const FileChainEntry& entry : chain.entries) {
    if (entry.send_length != 0) chain.records[entry.record].taken_by_check = true;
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
  chain.scan = walk(file, chain.file_size, chain.records);
  chain.sound = chain.scan.fault == ChainFault::kNone;
  derive_entries(chain);
  return chain;
}

int chunk_chain_find(const FileChain& chain, std::uint32_t wanted_id, std::uint32_t* offset,
                     std::uint32_t* send_length, std::uint8_t* match_text) {
  if (offset == nullptr || send_length == nullptr || match_text == nullptr) return 0;
  for (const FileChainEntry& entry : chain.entries) {
    if (!chunk_ids_match(entry.id, wanted_id)) continue;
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
