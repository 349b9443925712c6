// The walk behind `inspect`: any file gets a clear verdict, every chunk it
// lists lies in the file, every CRC it reports was taken over bytes of the
// file, and it agrees with the scan that the upgrade's file check uses.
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

constexpr std::uint32_t kIdBit0 = 1;

FUZZ_HARNESS bool printable(const std::string& text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

FUZZ_HARNESS void check_entry(const ChainEntry& entry, const std::uint8_t* data, std::size_t size) {
  if (entry.offset + kChunkHeaderSize > size) __builtin_trap();
  const std::uint8_t* header = data + entry.offset;
  if (entry.id != read_be32(header + kHeaderIdOffset) || entry.length != read_be32(header + kHeaderLengthOffset) ||
      entry.next_offset != read_be32(header + kHeaderNextOffset)) {
    __builtin_trap();
  }
  for (const std::string* text : {&entry.name, &entry.version, &entry.extra_text}) {
    if (text->size() > static_cast<std::size_t>(kChunkTextSize)) __builtin_trap();
  }
  const bool no_crc = std::memcmp(header + kHeaderCrcOffset, kNoCrcTag, sizeof kNoCrcTag) == 0;
  if (no_crc != (entry.crc_state == CrcState::NotCarried)) __builtin_trap();
  const std::uint64_t crc_end = entry.offset + kHeaderCrcStart + entry.length;
  if (entry.crc_state == CrcState::Good || entry.crc_state == CrcState::Bad) {
    if (crc_end > size) __builtin_trap();
    const std::uint32_t crc = crc32_update(kCrcInitial, header + kHeaderCrcStart, static_cast<int>(entry.length));
    if (crc != entry.computed_crc) __builtin_trap();
    if ((crc == entry.crc) != (entry.crc_state == CrcState::Good)) __builtin_trap();
  }
  if (entry.crc_state == CrcState::Unreadable && crc_end <= size) __builtin_trap();
}

// The length the file check sends for a chunk found in the file; one that
// does not fit 32 bits is unusable, like 0.
FUZZ_HARNESS std::uint32_t send_length_of(const ChainEntry& entry) {
  if (entry.id != kChunkIdUserDb) return entry.next_offset;
  const std::uint64_t length = std::uint64_t{entry.length} + kHeaderCrcStart;
  return length > UINT32_MAX ? 0 : static_cast<std::uint32_t>(length);
}

// The walk follows next_offset from the start of the file.
FUZZ_HARNESS void check_chain_links(const ChainReport& report) {
  if (!report.entries.empty() && report.entries.front().offset != 0) __builtin_trap();
  for (std::size_t i = 0; i + 1 < report.entries.size(); ++i) {
    const ChainEntry& entry = report.entries[i];
    if (entry.next_offset == 0 || report.entries[i + 1].offset != entry.offset + entry.next_offset) __builtin_trap();
  }
}

FUZZ_HARNESS void check_valid_chain(const ChainReport& report) {
  if (report.entries.empty() || report.entries.back().next_offset != 0) __builtin_trap();
  for (const ChainEntry& entry : report.entries) {
    if (entry.crc_state == CrcState::Bad || entry.crc_state == CrcState::Unreadable) __builtin_trap();
    if (entry.send_length && *entry.send_length != send_length_of(entry)) __builtin_trap();
  }
}

// What the file check's scan says of the first chunk's id, worked out from the walk.
FUZZ_HARNESS int expected_find_result(const ChainReport& report, std::uint32_t wanted) {
  if (!report.valid) return 0;
  const ChainEntry* last_match = nullptr;
  for (const ChainEntry& entry : report.entries) {
    if (((entry.id ^ wanted) & ~kIdBit0) == 0) last_match = &entry;
  }
  return send_length_of(*last_match) != 0 ? 1 : 0;
}

FUZZ_HARNESS void check_agrees_with_file_scan(const ChainReport& report) {
  if (report.entries.empty()) return;
  const std::uint32_t wanted = report.entries.front().id;
  std::uint32_t offset = 0;
  std::uint32_t send_length = 0;
  std::uint8_t text[kChunkTextSize];
  const int found = chunk_find_in_file(scratch_path().c_str(), wanted, &offset, &send_length, text);
  if (found != expected_find_result(report, wanted)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_scratch(data, size);
  const ChainReport report = walk_chain(scratch_path());

  if (!report.opened || report.file_size != size) __builtin_trap();
  if (report.valid != report.problem.empty()) __builtin_trap();
  if (!printable(report.problem)) __builtin_trap();
  for (const ChainEntry& entry : report.entries) check_entry(entry, data, size);
  check_chain_links(report);
  if (report.valid) check_valid_chain(report);
  check_agrees_with_file_scan(report);
  return 0;
}
