#pragma once
// What an upgrade will do with each of the box's chunks, and the flash it
// must leave behind: sent chunks come from the file, kept chunks stay.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/chunk.h"

struct FileSelection;

class Session;

struct PlannedChunk {
  int index = 0;
  ChunkInfo info{};
  std::uint32_t flash_offset = 0;  // where the chunk begins in the box's flash
  std::uint32_t span = 0;          // the room the box has for it
  bool send = false;               // false: the box keeps (moves) its own bytes
  // Would be sent, but the box already holds the file's chunk (with the
  // session's skip_unchanged): it is moved like a kept chunk.
  bool skip = false;
  std::uint32_t file_offset = 0;
  std::uint32_t file_length = 0;
};

// From the chunk list and the selections the file check left in the session.
std::vector<PlannedChunk> plan_from_session(const Session& session);

// Whether the box's record of a chunk says it holds what the file's header
// describes: the same length, CRC, name and version. A CRC field that reads
// "NCRC" on either side proves nothing and never counts as equal.
bool chunk_record_matches_header(const ChunkInfo& box, const std::uint8_t (&header)[kChunkHeaderSize]);
// The same against the header a selection points at in its file; false when
// it cannot be read.
bool chunk_unchanged(const ChunkInfo& box, const FileSelection& selection);

// The flash after a successful upgrade: each sent chunk is the file's chunk
// cut or padded with 0xFF to the box's span, with the box's next_offset in
// header bytes 8 to 11; each kept chunk keeps the old bytes; the rest of the
// flash stays as it was.
std::vector<std::uint8_t> expected_flash_after_upgrade(const std::vector<std::uint8_t>& old_flash,
                                                       const std::vector<PlannedChunk>& plan,
                                                       const std::vector<std::uint8_t>& file);

// Offset of the first differing byte (or the shorter length), nothing when equal.
std::optional<std::size_t> first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path);
bool write_whole_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
