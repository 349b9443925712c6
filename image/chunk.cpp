/*
 * Answers questions about chunk ids and sizes, and decodes a chunk list payload into a ChunkList.
 * Nothing here keeps state, so results depend on the arguments alone. chunk_list_parse takes the
 * prefix bytes, has the payload length turned into a record count, then decodes the records in
 * order; chunk_text later turns their fixed text fields into strings.
 */
#include "image/chunk.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "link/big_endian.h"

namespace {

struct TypeRow {
  ChunkType type;
  std::uint32_t id;
};

// Compared by the upper 16 bits only, in this order.
constexpr TypeRow kChunkTypes[] = {
    {ChunkType::kBootloader, kChunkIdBootloader},
    {ChunkType::kMainCode, kChunkIdMainCode},
    {ChunkType::kSizeChecked, kChunkIdSizeChecked},
    {ChunkType::kDefaultDb, kChunkIdDefaultDb},
};

constexpr std::uint32_t kUpperHalf = 0xFFFF0000u;
constexpr std::uint32_t kIdPairSum = 0xFF;

constexpr std::uint32_t kFlash512K = 0x80000;
constexpr std::uint32_t kFlash1M = 0x100000;
constexpr std::uint32_t kFlash2M = 0x200000;

// Indexed by flash code; codes past the end have no flash size.
constexpr std::uint32_t kFlashSizeByCode[] = {
    0,         kFlash512K, kFlash512K, kFlash1M, kFlash1M, kFlash2M, kFlash2M, kFlash512K, kFlash1M,
    kFlash1M,  kFlash512K, kFlash1M,   kFlash2M, kFlash1M, kFlash2M, kFlash2M, kFlash2M,
};

constexpr std::uint8_t kTextFill = 0xFF;

// Copies a record text up to and including its NUL and never more than the
// field; the rest of the field keeps the 0xFF fill.
void copy_record_text(char (&field)[kChunkTextSize], const std::uint8_t* source) {
  std::memset(field, kTextFill, kChunkTextSize);
  const void* nul = std::memchr(source, 0, kChunkTextSize);
  // The count includes the NUL: "V1" copies 3 bytes and leaves 13 of fill. Without a NUL all 16
  // are copied and no fill remains.
  const std::size_t count =
      nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - source) + 1 : kChunkTextSize;
  std::memcpy(field, source, count);
}

// Reads the first 64 bytes of the record, which the caller must have checked to be there.
// send_flag is not in the record and is cleared, so a reused list carries no old flag.
void decode_record(const std::uint8_t* record, ChunkInfo& chunk) {
  chunk.id = read_be32(record + kHeaderIdOffset);
  chunk.length = read_be32(record + kHeaderLengthOffset);
  chunk.next_offset = read_be32(record + kHeaderNextOffset);
  chunk.crc = read_be32(record + kHeaderCrcOffset);
  copy_record_text(chunk.name, record + kHeaderNameOffset);
  copy_record_text(chunk.version, record + kHeaderVersionOffset);
  copy_record_text(chunk.extra_text, record + kHeaderExtraOffset);
  chunk.send_flag = 0;
}

}  // namespace

ChunkType chunk_type(std::uint32_t id) {
  for (const TypeRow& row : kChunkTypes) {
    if ((id & kUpperHalf) == (row.id & kUpperHalf)) return row.type;
  }
  return ChunkType::kOther;
}

// Full ids are tried before the upper-half match. 0x02FD0200 is a logo, but 0x02FD0400 ends as
// kOther because no type row has that upper half.
ChunkRole chunk_role_of(std::uint32_t id) {
  switch (id) {
    case kChunkIdUserDb:
      return ChunkRole::kUserDb;
    case kChunkIdLogo1:
    case kChunkIdLogo2:
    case kChunkIdLogo3:
      return ChunkRole::kLogo;
    default:
      break;
  }
  switch (chunk_type(id)) {
    case ChunkType::kBootloader:
      return ChunkRole::kBootloader;
    case ChunkType::kMainCode:
      return ChunkRole::kMainCode;
    case ChunkType::kSizeChecked:
      return ChunkRole::kSizeChecked;
    case ChunkType::kDefaultDb:
      return ChunkRole::kDefaultDb;
    case ChunkType::kOther:
      break;
  }
  return ChunkRole::kOther;
}

// 0x08F70100 passes, as 0x08 + 0xF7 = 0xFF. The bootloader id gives 0xE3 and fails, so it fits
// only as a first chunk.
bool chunk_id_pair_ok(std::uint32_t id) { return (id >> 24) + ((id >> 16) & 0xFF) == kIdPairSum; }

bool chunk_ids_match(std::uint32_t a, std::uint32_t b) { return ((a ^ b) & ~kChunkIdVariantBit) == 0; }

std::uint32_t chunk_send_length(std::uint32_t id, std::uint32_t length, std::uint32_t next_offset) {
  if (id != kChunkIdUserDb) return next_offset;
  // Added in 64 bits so the overflow stays visible: length 0xFFFFFFF0 gives 2^32 and returns 0
  // instead of wrapping.
  const std::uint64_t sent = std::uint64_t{length} + kHeaderCrcStart;
  // A length that does not fit counts as unusable, like an empty one.
  return sent > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(sent);
}

int chunk_match_text_offset(std::uint32_t id) {
  return id == kChunkIdBootloader ? kHeaderVersionOffset : kHeaderNameOffset;
}

std::uint32_t chunk_flash_size(const ChunkInfo& chunk) {
  if (chunk.next_offset != 0) return chunk.next_offset;
  // A length near 2^32 must not wrap into a tiny span.
  const std::uint64_t span = std::uint64_t{chunk.length} + kHeaderCrcStart;
  // Saturates where chunk_send_length gives 0: length 0xFFFFFFF8 yields 0xFFFFFFFF.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(span, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t chunk_flash_size_for_code(std::uint8_t code) {
  return code < std::size(kFlashSizeByCode) ? kFlashSizeByCode[code] : 0;
}

std::uint32_t chunk_list_record_count(std::uint32_t length) {
  // Below 130 bytes there is no whole record; leaving early also keeps the unsigned subtraction
  // from wrapping for lengths 0 and 1.
  if (length < static_cast<std::uint32_t>(kChunkListPrefix + kChunkListRecordSize)) return 0;
  // A partial record at the end is dropped: 308 bytes give 306 / 128 = 2.
  return (length - kChunkListPrefix) / kChunkListRecordSize;
}

ErrorCode chunk_list_parse(const std::uint8_t* payload, std::uint32_t length, ChunkList& list) {
  // A null payload counts as empty, which ends in kOk with no records.
  if (payload == nullptr) length = 0;
  // Bytes the payload lacks are taken as 0: no flash size, no auxiliary value.
  list.flash_size = length > 0 ? chunk_flash_size_for_code(payload[0]) : 0;
  list.aux_byte = length > 1 ? payload[1] : 0;

  const std::uint32_t records = chunk_list_record_count(length);
  // Checked before any record is decoded: 1922 bytes hold 15 records and pass, 2050 hold 16 and
  // are refused. flash_size and aux_byte are already set by then.
  if (records > static_cast<std::uint32_t>(kMaxSessionChunks)) {
    list.count = 0;
    return kErrTargetUnrecognised;
  }
  // Entries from count onwards keep their previous contents.
  list.count = records;
  for (std::uint32_t i = 0; i < records; ++i) {
    decode_record(payload + kChunkListPrefix + std::size_t{i} * kChunkListRecordSize, list.chunks[i]);
  }
  return kOk;
}

// Stopping at the NUL keeps the 0xFF fill out of the string.
std::string chunk_text(const char (&field)[kChunkTextSize]) {
  const void* nul = std::memchr(field, 0, kChunkTextSize);
  const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : kChunkTextSize;
  return std::string(field, length);
}
