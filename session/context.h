#pragma once
// State shared by the front end and the worker for one run of the program.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "image/chunk.h"

enum ThreadState : int { Idle = 0, Connecting = 1, Working = 2, Burning = 3 };

enum OperationMode : int { kModeUpgrade = 0, kModeDump = 1 };

constexpr int kSelectionSlots = 16;  // slot 0 the whole flash, slot k chunk k - 1
constexpr int kMaxChunkMaskIds = 16;

struct FileSelection {
  std::string path;
  std::int32_t file_offset = 0;
  std::int32_t file_length = 0;
  std::uint8_t has_header = 0;

  void Clear() { *this = FileSelection{}; }
};

class UpgradeContext {
 public:
  virtual ~UpgradeContext() = default;

  int mode = kModeUpgrade;
  std::uint32_t protocol_version = 0;
  FileSelection selections[kSelectionSlots];
  std::atomic<int> thread_state{Idle};
  std::uint32_t warning_level = 0;
  int transfer_format2 = 1;
  char boot_version[16] = {};
  // Chunk ids from the settings' ChunkMask, at most 16.
  std::vector<std::uint32_t> chunk_mask;
  // Chunks of chunk_list whose id is in chunk_mask, marked at each connect.
  bool chunk_masked[kChunkListCapacity] = {};
};

// Creates the context on first use; the same object until destroy_context.
UpgradeContext* get_context();
// Clears slots 0 to chunk_list.count. Returns 1.
int reset_selections();
void destroy_context();
// Chunks of chunk_list the session works with: count, never more than the
// selection slots can hold.
int session_chunk_count();

// Line settings; `line_device`, when set, is opened instead of port `line_port`.
extern int line_port;
extern int line_baud;
extern int line_parity;
extern std::string line_device;
extern ChunkList chunk_list;
extern std::atomic<int> cancel_requested;
extern std::uint32_t transfer_total;

constexpr int kDefaultPort = 1;
constexpr int kDefaultBaud = 115200;
constexpr int kDefaultParity = 2;
