#pragma once
// Firmware files for the chain tests: a small chain built by the virtual
// box's builder, edited per case, written to a private directory.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "emulator/firmware_builder.h"
#include "image/chunk.h"

namespace chain_files {

using Bytes = std::vector<std::uint8_t>;

// A private directory holding one file, removed with the object.
class TempFile {
 public:
  TempFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "chunk_chain_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    path_ = (dir_ / "firmware.bin").string();
  }
  ~TempFile() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& Write(const Bytes& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path_;
  }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

inline Bytes filler(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

inline emu::ChunkSpec make_chunk(std::uint32_t id, std::string name, std::string version, std::size_t data,
                                 std::uint32_t span) {
  emu::ChunkSpec c;
  c.id = id;
  c.name = std::move(name);
  c.version = std::move(version);
  c.data = filler(data, static_cast<std::uint8_t>(id));
  c.span = span;
  return c;
}

inline constexpr std::uint32_t kUserDbLength = 0x1F0;  // sends as 0x200

// Bootloader at 0, main code at 0x200, user database at 0xA00, logo at 0xE00 (last).
inline std::vector<emu::ChunkSpec> base_chunks() {
  return {
      make_chunk(kChunkIdBootloader, "bootloader", "SMT05 v1.00 001", 200, 0x200),
      make_chunk(kChunkIdMainCode, "maincodeB", "2.0", 1000, 0x800),
      make_chunk(kChunkIdUserDb, "userdb", "1", kUserDbLength - (kChunkHeaderSize - 16), 0x400),
      make_chunk(kChunkIdLogo1, "logo", "1", 100, 0),
  };
}

using Edit = std::function<void(std::vector<emu::ChunkSpec>&)>;

inline Bytes chain(const Edit& edit = {}) {
  std::vector<emu::ChunkSpec> chunks = base_chunks();
  if (edit) edit(chunks);
  return emu::build_chain(chunks);
}

inline Bytes truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

}  // namespace chain_files
