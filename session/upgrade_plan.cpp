/*
 * Works out what an upgrade does with each chunk and what the flash should hold afterwards. The
 * plan comes from the session's chunk list and file selections, and a chunk's record can be
 * checked against the header in its file to see whether sending it is needed. The expected flash
 * is then built by laying the file's chunks over a copy of the old bytes, using the offsets in the
 * plan. Small helpers compare two flash images and load or store them as files.
 */
#include "session/upgrade_plan.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "link/big_endian.h"
#include "session/session.h"

std::vector<PlannedChunk> plan_from_session(const Session& session) {
  const ChunkList& chunks = session.chunk_list;
  std::vector<PlannedChunk> plan;
  // Chunks lie back to back, so each begins where the spans before it end: spans 0x100 and 0x200
  // put the third chunk at 0x300.
  std::uint32_t offset = 0;
  const int count = session.chunk_count();
  for (int i = 0; i < count; ++i) {
    PlannedChunk chunk;
    chunk.index = i;
    chunk.info = chunks.chunks[i];
    chunk.flash_offset = offset;
    chunk.span = chunk_flash_size(chunk.info);
    // Chunk i's selection is entry i + 1, and an empty path means that no file replaces the chunk.
    const FileSelection& selection = session.selections[i + 1];
    chunk.send = !selection.path.empty();
    // The file is opened only when skipping is on and the chunk has a file. A skipped chunk keeps
    // send set, so both flags must be read together.
    chunk.skip = chunk.send && session.skip_unchanged && chunk_unchanged(chunk.info, selection);
    chunk.file_offset = static_cast<std::uint32_t>(selection.file_offset);
    chunk.file_length = static_cast<std::uint32_t>(selection.file_length);
    plan.push_back(chunk);
    offset += chunk.span;
  }
  return plan;
}

bool chunk_record_matches_header(const ChunkInfo& box, const std::uint8_t (&header)[kChunkHeaderSize]) {
  const auto no_crc = [](const void* field) { return std::memcmp(field, kNoCrcTag, sizeof kNoCrcTag) == 0; };
  // The number goes back to big-endian bytes so that both sides can be held against the same tag.
  std::uint8_t box_crc[4];
  write_be32(box_crc, box.crc);
  if (no_crc(box_crc) || no_crc(header + kHeaderCrcOffset)) return false;
  const auto text = [](const std::uint8_t* field) {
    char copy[kChunkTextSize];
    std::memcpy(copy, field, kChunkTextSize);
    return chunk_text(copy);
  };
  return box.length == read_be32(header + kHeaderLengthOffset) && box.crc == read_be32(header + kHeaderCrcOffset) &&
         chunk_text(box.name) == text(header + kHeaderNameOffset) &&
         chunk_text(box.version) == text(header + kHeaderVersionOffset);
}

bool chunk_unchanged(const ChunkInfo& box, const FileSelection& selection) {
  if (selection.path.empty() || selection.file_offset < 0) return false;
  std::ifstream in(selection.path, std::ios::binary);
  // Seeking past the end may succeed; the read of a whole header then fails, and the chunk counts
  // as changed.
  if (!in.seekg(selection.file_offset)) return false;
  std::uint8_t header[kChunkHeaderSize];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  return chunk_record_matches_header(box, header);
}

std::vector<std::uint8_t> expected_flash_after_upgrade(const std::vector<std::uint8_t>& old_flash,
                                                       const std::vector<PlannedChunk>& plan,
                                                       const std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> flash = old_flash;
  for (const PlannedChunk& chunk : plan) {
    const std::size_t begin = chunk.flash_offset;
    if (begin >= flash.size()) break;
    // A chunk that runs over the end of the flash is cut: at 80 of 100 bytes, a span of 40 leaves
    // room for 20.
    const std::size_t room = std::min<std::size_t>(chunk.span, flash.size() - begin);
    // A skipped chunk is reckoned as sent: the box's bytes must then already be the file's.
    if (!chunk.send) continue;  // the old bytes stay where they are
    std::vector<std::uint8_t> image(chunk.span, 0xFF);
    const std::size_t from = std::min<std::size_t>(chunk.file_offset, file.size());
    // The smallest limit wins: length 50, span 40 and 30 bytes left in the file copy 30, and the
    // last 10 stay 0xFF.
    const std::size_t take = std::min<std::size_t>({chunk.file_length, chunk.span, file.size() - from});
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(from), take, image.begin());
    // The field ends at byte 11, so an image under 12 bytes has no place for it.
    if (image.size() >= static_cast<std::size_t>(kHeaderNextOffset + 4)) {
      write_be32(image.data() + kHeaderNextOffset, chunk.info.next_offset);
    }
    std::copy_n(image.begin(), room, flash.begin() + static_cast<std::ptrdiff_t>(begin));
  }
  return flash;
}

std::optional<std::size_t> first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // Given both ends, mismatch stops at the shorter vector: 3 bytes that begin a vector of 5 give
  // offset 3.
  const auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (left == a.end() && right == b.end()) return std::nullopt;
  return static_cast<std::size_t>(left - a.begin());
}

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool write_whole_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a write that fails only then still shows in the
  // result.
  out.close();
  return static_cast<bool>(out);
}
