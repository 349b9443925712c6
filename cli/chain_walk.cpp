#include "cli/chain_walk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

#include "cli/text_format.h"
#include "image/chunk.h"
#include "link/crc32.h"
#include "link/packet.h"
#include "session/input_file.h"

namespace {

// Read through the stream's own buffer; a larger piece only costs its
// allocation at every chunk.
constexpr std::size_t kCrcPieceSize = 4096;

bool id_bytes_pair_up(std::uint32_t id) { return ((id >> 24) & 0xFF) + ((id >> 16) & 0xFF) == 0xFF; }

std::string text_field(const std::uint8_t* field) {
  std::size_t length = 0;
  while (length < static_cast<std::size_t>(kChunkTextSize) && field[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(field), length);
}

// CRC of `count` bytes from `offset`; nothing when they cannot be read.
std::optional<std::uint32_t> crc_of_range(std::ifstream& in, std::uint64_t offset, std::uint32_t count) {
  std::array<std::uint8_t, kCrcPieceSize> piece;
  std::uint32_t crc = kCrcInitial;
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  std::uint64_t left = count;
  while (left > 0) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(take));
    if (static_cast<std::size_t>(in.gcount()) != take) return std::nullopt;
    crc = crc32_update(crc, piece.data(), static_cast<int>(take));
    left -= take;
  }
  return crc;
}

ChainEntry decode_header(const std::uint8_t* header, std::uint64_t offset) {
  ChainEntry entry;
  entry.offset = offset;
  entry.id = read_be32(header + kHeaderIdOffset);
  entry.length = read_be32(header + kHeaderLengthOffset);
  entry.next_offset = read_be32(header + kHeaderNextOffset);
  entry.crc = read_be32(header + kHeaderCrcOffset);
  entry.name = text_field(header + kHeaderNameOffset);
  entry.version = text_field(header + kHeaderVersionOffset);
  entry.extra_text = text_field(header + kHeaderExtraOffset);
  entry.crc_state = std::memcmp(header + kHeaderCrcOffset, kNoCrcTag, sizeof kNoCrcTag) == 0 ? CrcState::NotCarried
                                                                                              : CrcState::Good;
  return entry;
}

// The chain rules a header breaks by itself, or empty.
std::string header_problem(const ChainEntry& entry, std::size_t index) {
  const std::string where = "chunk " + std::to_string(index) + " at " + hex32(static_cast<std::uint32_t>(entry.offset));
  if (index != 0 && !id_bytes_pair_up(entry.id)) return where + ": id " + hex32(entry.id) + " breaks the id rule";
  if (entry.next_offset > kMaxNextOffset) return where + ": next_offset " + hex32(entry.next_offset) + " is too large";
  if (entry.next_offset != 0 && std::uint64_t{entry.length} + 16 > entry.next_offset) {
    return where + ": length " + hex32(entry.length) + " runs past next_offset " + hex32(entry.next_offset);
  }
  return "";
}

void check_crc(std::ifstream& in, ChainEntry& entry, std::uint64_t file_size) {
  if (entry.crc_state == CrcState::NotCarried) return;
  if (entry.offset + kHeaderCrcStart + entry.length > file_size) {
    entry.crc_state = CrcState::Unreadable;
    return;
  }
  const auto crc = crc_of_range(in, entry.offset + kHeaderCrcStart, entry.length);
  if (!crc) {
    entry.crc_state = CrcState::Unreadable;
    return;
  }
  entry.computed_crc = *crc;
  entry.crc_state = *crc == entry.crc ? CrcState::Good : CrcState::Bad;
}

void note_problem(ChainReport& report, const std::string& problem) {
  if (report.problem.empty()) report.problem = problem;
}

void attach_send_lengths(const std::string& path, ChainReport& report) {
  const FileChain chain = chunk_chain_scan(path.c_str());
  for (ChainEntry& entry : report.entries) {
    std::uint32_t offset = 0;
    std::uint32_t send_length = 0;
    std::uint8_t match_text[kChunkTextSize];
    if (chunk_chain_find(chain, entry.id, &offset, &send_length, match_text) == 1 && offset == entry.offset) {
      entry.send_length = send_length;
    }
  }
}

}  // namespace

ChainReport walk_chain(const std::string& path) {
  ChainReport report;
  const InputFileCheck input = check_input_file(path);
  if (!input.ok()) {
    report.problem = "cannot open the file, it " + input.reason;
    return report;
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    report.problem = "cannot open the file";
    return report;
  }
  report.opened = true;
  report.file_size = static_cast<std::uint64_t>(in.tellg());

  std::uint64_t position = 0;
  bool ended = false;
  while (position + kChunkHeaderSize <= report.file_size) {
    std::uint8_t header[kChunkHeaderSize];
    in.clear();
    in.seekg(static_cast<std::streamoff>(position));
    in.read(reinterpret_cast<char*>(header), kChunkHeaderSize);
    if (in.gcount() != kChunkHeaderSize) {
      note_problem(report, "short read at " + hex32(static_cast<std::uint32_t>(position)));
      break;
    }
    ChainEntry entry = decode_header(header, position);
    const std::string problem = header_problem(entry, report.entries.size());
    check_crc(in, entry, report.file_size);
    const std::size_t index = report.entries.size();
    report.entries.push_back(entry);
    if (!problem.empty()) {
      note_problem(report, problem);
      break;  // the chain cannot be followed any further
    }
    if (entry.crc_state == CrcState::Bad || entry.crc_state == CrcState::Unreadable) {
      note_problem(report, "chunk " + std::to_string(index) + " (" + printable_text(entry.name) + "): CRC " +
                               (entry.crc_state == CrcState::Bad ? "mismatch" : "range runs past the end of the file"));
    }
    if (entry.next_offset == 0) {
      ended = true;
      break;
    }
    position += entry.next_offset;
  }
  if (report.entries.empty() && report.problem.empty()) note_problem(report, "no chunk header: the file is shorter than 128 bytes");
  if (!ended) note_problem(report, "the chain runs past the end of the file");
  report.valid = report.problem.empty();
  if (report.valid) attach_send_lengths(path, report);
  return report;
}

const char* crc_state_text(CrcState state) {
  switch (state) {
    case CrcState::Good:
      return "ok";
    case CrcState::Bad:
      return "BAD";
    case CrcState::NotCarried:
      return "none (NCRC)";
    case CrcState::Unreadable:
      return "past end";
  }
  return "";
}
