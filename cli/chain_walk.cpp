/*
 * Puts into words what a scan found wrong with a firmware file's chunk chain. It works from the
 * records and the fault already held in a FileChain and reads no file itself. The fault picks the
 * kind of message, the scan's index picks the record whose values are quoted, and a header fault
 * is divided further by the rule that was broken.
 */
#include "cli/chain_walk.h"

#include "cli/text_format.h"

namespace {

std::string chunk_at(int index, std::uint64_t offset) {
  return "chunk " + std::to_string(index) + " at " + hex32(static_cast<std::uint32_t>(offset));
}

// A file whose first header breaks a rule is told as no chunk chain.
std::string first_header_problem(const ChunkRecord& record, HeaderRule rule) {
  const std::string lead = "not a chunk chain: the first header's ";
  switch (rule) {
    case HeaderRule::kNextOffsetBeyondFlash:
      return lead + "next_offset " + hex32(record.next_offset) + " is beyond the largest flash (" +
             hex32(kMaxNextOffset) + ")";
    case HeaderRule::kLengthBeyondSpan:
      return lead + "length " + hex32(record.length) + " exceeds its span (next_offset " + hex32(record.next_offset) +
             ")";
    case HeaderRule::kIdPair:  // the first id is not tested
    case HeaderRule::kNone:
      break;
  }
  return lead + "id " + hex32(record.id) + " is not a chunk id";
}

// A fault in header 0 means that the file as a whole is not a chain, so it is worded apart. Later
// faults name the chunk and its offset, such as "chunk 3 at" followed by the hex offset.
std::string header_problem(const ChainScan& scan, const ChunkRecord& record) {
  if (scan.index == 0) return first_header_problem(record, scan.rule);
  const std::string where = chunk_at(scan.index, scan.offset);
  switch (scan.rule) {
    case HeaderRule::kIdPair:
      return where + ": id " + hex32(record.id) + " breaks the id rule";
    case HeaderRule::kNextOffsetBeyondFlash:
      return where + ": next_offset " + hex32(record.next_offset) + " is too large";
    case HeaderRule::kLengthBeyondSpan:
      return where + ": length " + hex32(record.length) + " runs past next_offset " + hex32(record.next_offset);
    case HeaderRule::kNone:
      break;
  }
  return where + ": header out of bounds";
}

std::string crc_problem(const ChainScan& scan, const ChunkRecord& record, const char* what) {
  return "chunk " + std::to_string(scan.index) + " (" + printable_text(chunk_text(record.name)) + "): CRC " + what;
}

std::string chain_problem(const FileChain& chain) {
  const ChainScan& scan = chain.scan;
  const auto index = static_cast<std::size_t>(scan.index);
  // The scan may stop at an index that has no record. The pointer is then null, and header and CRC
  // faults fall through to the general message at the end. A negative index turns into a huge
  // unsigned value and fails the same test.
  const ChunkRecord* record = index < chain.records.size() ? &chain.records[index] : nullptr;
  switch (scan.fault) {
    case ChainFault::kNone:
      return "";
    case ChainFault::kCannotOpen:
      // One fault covers two cases: `opened` tells a read that fell short from a file that never
      // opened.
      return chain.opened ? "short read at " + hex32(static_cast<std::uint32_t>(scan.offset)) : "cannot open the file";
    case ChainFault::kTooShort:
      return "no chunk header: the file is shorter than " + std::to_string(kChunkHeaderSize) + " bytes";
    case ChainFault::kBadId:
    case ChainFault::kBadBounds:
      if (record != nullptr) return header_problem(scan, *record);
      break;
    case ChainFault::kCrcMismatch:
      if (record != nullptr) return crc_problem(scan, *record, "mismatch");
      break;
    case ChainFault::kTruncated:
      if (record != nullptr) return crc_problem(scan, *record, "range runs past the end of the file");
      break;
    case ChainFault::kNoEnd:
      return "the chain runs past the end of the file";
  }
  return chunk_at(scan.index, scan.offset) + ": not a sound chunk";
}

}  // namespace

const char* crc_verdict_text(CrcVerdict verdict) {
  switch (verdict) {
    case CrcVerdict::kGood:
      return "ok";
    case CrcVerdict::kBad:
      return "BAD";
    case CrcVerdict::kNotCarried:
      return "none (NCRC)";
    case CrcVerdict::kUnreadable:
      return "past end";
  }
  return "";
}

// The span looks into `chain.records`, so the chain must outlive it and its records must not
// change meanwhile.
std::span<const ChunkRecord> listed_records(const FileChain& chain) {
  const std::span<const ChunkRecord> records(chain.records);
  // A lone record with a broken rule is no chunk, so nothing is listed. With a good first record
  // and a broken second, both are listed.
  const bool no_chain = records.size() == 1 && records.front().broken_rule != HeaderRule::kNone;
  return no_chain ? records.first(0) : records;
}

// For these two rules the refusal's own reason is told; for others the scan's fault is, and a
// chain without a fault gives an empty string.
std::string inspect_problem(const FileRefusal& refusal, const FileChain& chain) {
  if (refusal.rule == RefusalRule::kNotRegular || refusal.rule == RefusalRule::kCannotOpen) {
    return "cannot open the file, it " + refusal.reason;
  }
  return chain_problem(chain);
}
