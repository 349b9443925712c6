// The upgrade's file check against the box's chunk list: any file gets one
// clear verdict, and an accepted file only ever points the upgrade at bytes
// that lie in the file, within the box's room for the chunk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/scratch_file.h"
#include "image/chunk.h"
#include "link/crc32.h"
#include "link/packet.h"
#include "session/session.h"
#include "session/file_check.h"

namespace {

// Input: flags, the length of the box part (2 bytes, big-endian), the box
// part, then the file. Flag bit 0: the box's chunks are the file's own chain
// and the box part only disturbs their spans; otherwise the box part is the
// box's chunk list reply. Bit 1: the box's bootloader version is the file's;
// otherwise it is the first 16 bytes behind the box part's list.
constexpr std::uint8_t kListFromFileFlag = 0x01;
constexpr std::uint8_t kBootVersionFromFileFlag = 0x02;
constexpr std::size_t kPrefixSize = 3;
constexpr std::uint64_t kImageBufferSpans = 2;
const char kSlotZeroMarker[] = "slot zero";

struct Input {
  std::uint8_t flags = 0;
  std::vector<std::uint8_t> box;
  const std::uint8_t* file = nullptr;
  std::size_t file_size = 0;
};

bool split_input(const std::uint8_t* data, std::size_t size, Input& input) {
  if (size < kPrefixSize) return false;
  input.flags = data[0];
  const std::size_t box_size = std::min<std::size_t>((std::size_t{data[1]} << 8) | data[2], size - kPrefixSize);
  input.box.assign(data + kPrefixSize, data + kPrefixSize + box_size);
  input.file = data + kPrefixSize + box_size;
  input.file_size = size - kPrefixSize - box_size;
  return true;
}

static_assert(kChunkListRecordSize == kChunkHeaderSize, "the box lists each header whole");

// The box as if it held this file: its headers as the box lists them, each
// span changed by the box part's byte for it.
void list_from_file(const Input& input, ChunkList& chunk_list) {
  std::vector<std::uint8_t> payload(kChunkListPrefix, 0);
  std::uint32_t count = 0;
  std::uint64_t position = 0;
  while (count < static_cast<std::uint32_t>(kMaxSessionChunks) && position + kChunkHeaderSize <= input.file_size) {
    const std::uint8_t* header = input.file + position;
    payload.insert(payload.end(), header, header + kChunkListRecordSize);
    ++count;
    const std::uint32_t next = read_be32(header + kHeaderNextOffset);
    if (next == 0) break;
    position += next;
  }
  chunk_list = ChunkList{};
  chunk_list_parse(payload.data(), static_cast<std::uint32_t>(payload.size()), chunk_list);
  for (std::uint32_t i = 0; i < chunk_list.count && i < input.box.size(); ++i) {
    chunk_list.chunks[i].next_offset += static_cast<std::uint32_t>(static_cast<std::int8_t>(input.box[i]));
  }
}

// The file's first bootloader version, or nothing changed when it has none.
void boot_version_from_file(const Input& input, char (&version)[kChunkTextSize]) {
  if (input.file_size < kChunkHeaderSize) return;
  std::memcpy(version, input.file + kHeaderVersionOffset, kChunkTextSize);
}

void set_up_box(const Input& input, Session& session) {
  Session* ctx = &session;
  ChunkList& chunk_list = session.chunk_list;
  std::memset(ctx->boot_version, 0, sizeof ctx->boot_version);
  std::size_t list_size = input.box.size();
  if (input.flags & kListFromFileFlag) {
    list_from_file(input, chunk_list);
  } else {
    const std::size_t records = std::min<std::size_t>(input.box.size() / kChunkListRecordSize, kChunkListCapacity);
    list_size = std::min(input.box.size(), kChunkListPrefix + records * kChunkListRecordSize);
    chunk_list = ChunkList{};
    if (chunk_list_parse(input.box.data(), static_cast<std::uint32_t>(list_size), chunk_list) != kOk) {
      chunk_list.count = 0;
    }
  }
  if (input.flags & kBootVersionFromFileFlag) {
    boot_version_from_file(input, ctx->boot_version);
  } else if (input.box.size() >= list_size + kChunkTextSize) {
    std::memcpy(ctx->boot_version, input.box.data() + list_size, kChunkTextSize);
  }
}

std::uint64_t room_for(const ChunkInfo& chunk) {
  const std::uint64_t span = chunk_flash_size(chunk);
  return chunk_type(chunk.id) == ChunkType::kBootloader ? kImageBufferSpans * span : span;
}

// What the upgrade would read for the chunk lies in the file, starts with the
// chunk's header, and fits the box's room for it.
void check_selection(const FileSelection& selection, const ChunkInfo& chunk, const Input& input) {
  if (selection.path.empty()) {
    if (selection.file_offset != 0 || selection.file_length != 0) __builtin_trap();
    return;
  }
  if (selection.path != scratch_path() || selection.has_header != 1) __builtin_trap();
  if (chunk_type(chunk.id) == ChunkType::kOther) __builtin_trap();  // such chunks stay in the box
  const auto offset = static_cast<std::uint32_t>(selection.file_offset);
  const auto length = static_cast<std::uint32_t>(selection.file_length);
  if (selection.file_offset < 0 || selection.file_length <= 0) __builtin_trap();
  if (std::uint64_t{offset} + kChunkHeaderSize > input.file_size) __builtin_trap();
  if (std::uint64_t{offset} + length > input.file_size) __builtin_trap();
  if (length > room_for(chunk)) __builtin_trap();
  if (!chunk_ids_match(read_be32(input.file + offset + kHeaderIdOffset), chunk.id)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input;
  if (!split_input(data, size, input)) return 0;
  write_scratch(input.file, input.file_size);
  Session session;
  set_up_box(input, session);

  std::vector<std::string> notices;
  session.SetNoticeCallback([&notices](const std::string& text) { notices.push_back(text); });
  Session* ctx = &session;
  for (FileSelection& selection : ctx->selections) selection.Clear();
  ctx->selections[0].path = kSlotZeroMarker;

  const bool accepted = check_firmware_file(session, scratch_path());

  // One verdict: accepted in silence, or refused with one message (an empty
  // file is refused without one).
  const std::size_t expected_notices = accepted || input.file_size == 0 ? 0 : 1;
  if (notices.size() != expected_notices) __builtin_trap();
  if (ctx->selections[0].path != kSlotZeroMarker) __builtin_trap();
  const int count = session.chunk_count();
  for (int slot = 1; slot < kSelectionSlots; ++slot) {
    const FileSelection& selection = ctx->selections[slot];
    if (!accepted || slot > count) {
      if (!selection.path.empty()) __builtin_trap();
      continue;
    }
    check_selection(selection, session.chunk_list.chunks[slot - 1], input);
  }
  return 0;
}
