#pragma once
// What an upgrade will do with each of the box's chunks, and the flash it
// must leave behind: sent chunks come from the file, kept chunks stay.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/chunk.h"

class Session;

struct PlannedChunk {
  int index = 0;
  ChunkInfo info{};
  std::uint32_t flash_offset = 0;  // where the chunk begins in the box's flash
  std::uint32_t span = 0;          // the room the box has for it
  bool send = false;               // false: the box keeps (moves) its own bytes
  std::uint32_t file_offset = 0;
  std::uint32_t file_length = 0;
};

// From the chunk list and the selections the file check left in the session.
std::vector<PlannedChunk> plan_from_session(const Session& session);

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
