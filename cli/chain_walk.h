#pragma once
// Walks a firmware file's chunk chain for listing, with the same tests as the
// session's file scan: id rule, bounds, CRC of every chunk, a chain that ends.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class CrcState { Good, Bad, NotCarried, Unreadable };

struct ChainEntry {
  std::uint64_t offset = 0;
  std::uint32_t id = 0;
  std::uint32_t length = 0;
  std::uint32_t next_offset = 0;
  std::uint32_t crc = 0;
  std::uint32_t computed_crc = 0;
  std::string name;
  std::string version;
  std::string extra_text;
  CrcState crc_state = CrcState::Good;
  // What the file check would take for this chunk (offset, length), when it
  // can find it; nothing when the chunk cannot be used as an image.
  std::optional<std::uint32_t> send_length;
};

struct ChainReport {
  bool opened = false;
  std::uint64_t file_size = 0;
  std::vector<ChainEntry> entries;
  bool valid = false;
  std::string problem;  // the first reason the chain is not valid
};

ChainReport walk_chain(const std::string& path);

const char* crc_state_text(CrcState state);
