#pragma once
// Why the file check refused a firmware file, as facts: the rule that
// failed and the chunk it failed on. The check's own messages stay as they
// are; front ends word these facts into a reason beside them.
#include <cstdint>
#include <string>

#include "image/chunk.h"

enum class RefusalRule {
  kNone,
  kNotRegular,         // a folder, FIFO or device (reason)
  kCannotOpen,         // missing or unreadable (reason)
  kEmpty,
  kChain,              // not a sound chunk chain (chain)
  kChunkMissing,       // a chunk of the box is not in the file (chunk)
  kChunkEndsChain,     // the chunk is the file's last, with next_offset 0: no length to send (chunk)
  kMainCodeName,       // the main code names differ (chunk, file_text, box_text)
  kBootloaderVersion,  // the bootloader families differ (chunk, file_text, box_text)
  kChunkSize,          // the file's chunk is larger than the box's (chunk, file_length, span)
};

struct FileRefusal {
  RefusalRule rule = RefusalRule::kNone;
  std::string path;
  std::string reason;       // kNotRegular, kCannotOpen: the end of a sentence about the file
  ChainScan chain;          // kChain
  int chunk_index = -1;     // the box's chunk the rule failed on
  ChunkInfo chunk;          // the box's record of it
  std::string file_text;    // the file's name or version field
  std::string box_text;     // the box's
  std::uint32_t file_length = 0;
  std::uint32_t span = 0;

  bool refused() const { return rule != RefusalRule::kNone; }
};

// What can be told of a firmware file without a box: a readable, non-empty
// regular file holding a sound chain. kNone when it is one.
FileRefusal firmware_file_precheck(const std::string& path);
// The same, keeping the chain it scanned so that the boxes are checked
// against this one reading of the file.
FileRefusal firmware_file_precheck(const std::string& path, FileChain& scanned);
