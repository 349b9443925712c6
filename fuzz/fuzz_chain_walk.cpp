// The one walk over a firmware file, behind inspect and the file check: any
// file gets a clear verdict, every record lies in the file and says what its
// bytes say, every CRC verdict was taken over bytes of the file, the verdict
// names a fault the records show, and the lookups agree with the records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cli/chain_walk.h"
#include "fuzz/harness.h"
#include "fuzz/scratch_file.h"
#include "image/chunk.h"
#include "link/big_endian.h"
#include "link/crc32.h"

namespace {

FUZZ_HARNESS bool printable(const std::string& text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

FUZZ_HARNESS bool sound_record(const ChunkRecord& record) {
  return record.broken_rule == HeaderRule::kNone &&
         (record.crc_verdict == CrcVerdict::kGood || record.crc_verdict == CrcVerdict::kNotCarried);
}

FUZZ_HARNESS void check_record(const ChunkRecord& record, const std::uint8_t* data, std::size_t size) {
  if (record.offset + kChunkHeaderSize > size) __builtin_trap();
  const std::uint8_t* header = data + record.offset;
  if (record.id != read_be32(header + kHeaderIdOffset) || record.length != read_be32(header + kHeaderLengthOffset) ||
      record.next_offset != read_be32(header + kHeaderNextOffset) ||
      record.crc != read_be32(header + kHeaderCrcOffset)) {
    __builtin_trap();
  }
  if (std::memcmp(record.name, header + kHeaderNameOffset, kChunkTextSize) != 0 ||
      std::memcmp(record.version, header + kHeaderVersionOffset, kChunkTextSize) != 0 ||
      std::memcmp(record.extra_text, header + kHeaderExtraOffset, kChunkTextSize) != 0) {
    __builtin_trap();
  }
  if (record.role != chunk_role_of(record.id)) __builtin_trap();
  if (record.send_length != chunk_send_length(record.id, record.length, record.next_offset)) __builtin_trap();
  const bool no_crc = std::memcmp(header + kHeaderCrcOffset, kNoCrcTag, sizeof kNoCrcTag) == 0;
  if (no_crc != (record.crc_verdict == CrcVerdict::kNotCarried)) __builtin_trap();
  const std::uint64_t crc_end = record.offset + kHeaderCrcStart + record.length;
  if (record.crc_verdict == CrcVerdict::kGood || record.crc_verdict == CrcVerdict::kBad) {
    if (crc_end > size) __builtin_trap();
    const std::uint32_t crc = crc32_update(kCrcInitial, header + kHeaderCrcStart, static_cast<int>(record.length));
    if (crc != record.computed_crc) __builtin_trap();
    if ((crc == record.crc) != (record.crc_verdict == CrcVerdict::kGood)) __builtin_trap();
  }
  if (record.crc_verdict == CrcVerdict::kUnreadable && crc_end <= size) __builtin_trap();
}

// The walk follows next_offset from the start of the file and stops at a
// header that breaks a rule.
FUZZ_HARNESS void check_links(const FileChain& chain) {
  const auto& records = chain.records;
  if (!records.empty() && records.front().offset != 0) __builtin_trap();
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    if (records[i].broken_rule != HeaderRule::kNone || records[i].next_offset == 0) __builtin_trap();
    if (records[i + 1].offset != records[i].offset + records[i].next_offset) __builtin_trap();
  }
}

FUZZ_HARNESS void check_verdict(const FileChain& chain, std::size_t size) {
  const ChainScan& scan = chain.scan;
  const auto& records = chain.records;
  if (chain.sound != (scan.fault == ChainFault::kNone)) __builtin_trap();
  if (scan.fault == ChainFault::kTooShort) {
    if (size >= static_cast<std::size_t>(kChunkHeaderSize) || !records.empty()) __builtin_trap();
    return;
  }
  // Every chunk before the faulty one is sound, and counted.
  const auto index = static_cast<std::size_t>(scan.index);
  if (scan.chunks != scan.index && scan.fault != ChainFault::kNone) __builtin_trap();
  for (std::size_t i = 0; i < index && i < records.size(); ++i) {
    if (!sound_record(records[i])) __builtin_trap();
  }
  switch (scan.fault) {
    case ChainFault::kNone:
      if (records.empty() || records.back().next_offset != 0) __builtin_trap();
      if (!sound_record(records.back()) || index + 1 != records.size()) __builtin_trap();
      break;
    case ChainFault::kBadId:
    case ChainFault::kBadBounds:
      if (index + 1 != records.size() || records.back().broken_rule != scan.rule) __builtin_trap();
      if ((scan.rule == HeaderRule::kIdPair) != (scan.fault == ChainFault::kBadId)) __builtin_trap();
      break;
    case ChainFault::kCrcMismatch:
      if (index >= records.size() || records[index].crc_verdict != CrcVerdict::kBad) __builtin_trap();
      if (scan.crc != records[index].crc || scan.computed_crc != records[index].computed_crc) __builtin_trap();
      break;
    case ChainFault::kTruncated:
      if (index >= records.size() || records[index].crc_verdict != CrcVerdict::kUnreadable) __builtin_trap();
      break;
    case ChainFault::kNoEnd:
      if (index != records.size() || scan.offset + kChunkHeaderSize <= size) __builtin_trap();
      break;
    case ChainFault::kCannotOpen:
    case ChainFault::kTooShort:
      __builtin_trap();  // a scratch file is always readable, and kTooShort returned above
  }
}

// An entry is the last record of its id before the first fault; the check
// takes a record only from a sound chain.
FUZZ_HARNESS void check_entries(const FileChain& chain) {
  const std::size_t usable = chain.sound ? chain.records.size() : static_cast<std::size_t>(chain.scan.chunks);
  for (const FileChainEntry& entry : chain.entries) {
    if (entry.record >= usable) __builtin_trap();
    const ChunkRecord& record = chain.records[entry.record];
    if (!chunk_ids_match(entry.id, record.id) || entry.offset != record.offset) __builtin_trap();
    for (std::size_t later = entry.record + 1; later < usable; ++later) {
      if (chunk_ids_match(chain.records[later].id, record.id)) __builtin_trap();
    }
    if (record.taken_by_check != (chain.sound && record.send_length != 0)) __builtin_trap();
  }
  std::size_t taken = 0;
  for (const ChunkRecord& record : chain.records) taken += record.taken_by_check ? 1 : 0;
  std::size_t sendable = 0;
  for (const FileChainEntry& entry : chain.entries) sendable += chain.sound && entry.send_length != 0 ? 1 : 0;
  if (taken != sendable) __builtin_trap();
}

// The file check's lookup of the first chunk's id, by path and by the walk.
FUZZ_HARNESS void check_lookups_agree(const FileChain& chain) {
  if (chain.records.empty()) return;
  const std::uint32_t wanted = chain.records.front().id;
  std::uint32_t offset = 0;
  std::uint32_t send_length = 0;
  std::uint8_t text[kChunkTextSize];
  const int by_path = chunk_find_in_file(scratch_path().c_str(), wanted, &offset, &send_length, text);
  const int by_chain = chunk_chain_find(chain, wanted, &offset, &send_length, text);
  if (by_path != by_chain) __builtin_trap();
  if (by_chain == 1 && !chain.records[0].taken_by_check && offset == 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_scratch(data, size);
  const FileChain chain = chunk_chain_scan(scratch_path().c_str());

  if (!chain.opened || chain.file_size != size) __builtin_trap();
  for (const ChunkRecord& record : chain.records) check_record(record, data, size);
  check_links(chain);
  check_verdict(chain, size);
  check_entries(chain);
  check_lookups_agree(chain);

  const std::string problem = inspect_problem(FileRefusal{}, chain);
  if (problem.empty() != chain.sound || !printable(problem)) __builtin_trap();
  return 0;
}
