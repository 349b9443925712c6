// The firmware file check against the box's chunk list.
#include "session/file_check.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "image/chunk.h"
#include "session/session.h"
#include "session/input_file.h"

namespace {

// The part of the bootloader version that must match, and the part that
// orders two versions of one bootloader.
constexpr int kBootFamilyBytes = 8;
constexpr int kBootRevisionEnd = 14;
// Main code names up to this length are not compared.
constexpr std::size_t kMaxUncheckedNameLength = 8;

std::string format_size_message(const char* format, std::uint32_t id, std::uint32_t span) {
  char text[256];
  std::snprintf(text, sizeof text, format, id, span);
  return text;
}

enum class Verdict { kAssign, kKeep, kRefuse };

// The version field read as the box's copy is kept: the text up to its NUL,
// zeros behind it. Whatever pads a file's field after the NUL (often 0xFF)
// must not make the same bootloader look newer or of another family.
void version_as_text(const std::uint8_t* field, std::uint8_t* text) {
  std::memset(text, 0, kChunkTextSize);
  const void* nul = std::memchr(field, 0, kChunkTextSize);
  const std::size_t size = nul ? static_cast<const std::uint8_t*>(nul) - field + 1 : kChunkTextSize;
  std::memcpy(text, field, size);
}

// A text field of the file up to its NUL, at most 16 bytes.
std::string field_text(const std::uint8_t* field) {
  const void* nul = std::memchr(field, 0, kChunkTextSize);
  const std::size_t size = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - field)
                               : static_cast<std::size_t>(kChunkTextSize);
  return std::string(reinterpret_cast<const char*>(field), size);
}

// Records why the file is refused, then tells the front end; the chunk
// slots are left to the caller.
Verdict refuse(Session& session, FileRefusal refusal, const std::string& message) {
  session.file_refusal = std::move(refusal);
  session.Notify(message);
  return Verdict::kRefuse;
}

FileRefusal refusal_at(RefusalRule rule, const std::string& path, int index, const ChunkInfo& chunk) {
  FileRefusal refusal;
  refusal.rule = rule;
  refusal.path = path;
  refusal.chunk_index = index;
  refusal.chunk = chunk;
  return refusal;
}

FileRefusal size_refusal(const std::string& path, int index, const ChunkInfo& chunk, const FileSelection& found) {
  FileRefusal refusal = refusal_at(RefusalRule::kChunkSize, path, index, chunk);
  refusal.file_length = static_cast<std::uint32_t>(found.file_length);
  refusal.span = chunk_flash_size(chunk);
  return refusal;
}

Verdict check_bootloader(Session& session, const FileRefusal& where, const ChunkInfo& chunk,
                         const FileSelection& found, const std::uint8_t* file_field) {
  const auto* box_version = reinterpret_cast<const std::uint8_t*>(session.boot_version);
  std::uint8_t file_version[kChunkTextSize];
  version_as_text(file_field, file_version);
  if (std::memcmp(box_version, file_version, kBootFamilyBytes) != 0) {
    FileRefusal refusal = where;
    refusal.rule = RefusalRule::kBootloaderVersion;
    refusal.file_text = field_text(file_version);
    refusal.box_text = field_text(box_version);
    return refuse(session, refusal, kMsgBootloaderIncompatible);
  }
  const int order = std::memcmp(file_version + kBootFamilyBytes, box_version + kBootFamilyBytes,
                                kBootRevisionEnd - kBootFamilyBytes);
  if (order <= 0) return Verdict::kKeep;
  // A newer bootloader is sent, and a sent chunk must fit the box's span:
  // cut to it, the box would get a truncated bootloader.
  if (!selection_fits_chunk(found, chunk)) {
    return refuse(session, size_refusal(where.path, where.chunk_index, chunk, found),
                  chunk_too_large_text(chunk, found));
  }
  return Verdict::kAssign;
}

bool main_name_matches(const ChunkInfo& chunk, const std::uint8_t* file_name) {
  const std::size_t length = strnlen(chunk.name, kChunkTextSize);
  if (length <= kMaxUncheckedNameLength) return true;
  return std::memcmp(file_name, chunk.name, length) == 0;
}

Verdict check_size(Session& session, const FileRefusal& where, const ChunkInfo& chunk, const FileSelection& found) {
  const std::uint32_t span = chunk_flash_size(chunk);
  if (static_cast<std::int64_t>(found.file_length) > static_cast<std::int64_t>(span)) {
    return refuse(session, size_refusal(where.path, where.chunk_index, chunk, found),
                  format_size_message(kMsgChunkTooLarge, chunk.id, span));
  }
  // Chunks outside the id table (user database, logos) stay in the box.
  return chunk_type(chunk.id) == ChunkType::kOther ? Verdict::kKeep : Verdict::kAssign;
}

// A chunk the scan did not find: a chain that is not sound hides every
// chunk, so that is told first. A chunk that ends a sound chain is found but
// has no length to send (its next_offset is 0), as in a dump of a box's flash.
FileRefusal missing_chunk_refusal(const FileChain& chain, const std::string& path, int index, const ChunkInfo& chunk) {
  FileRefusal refusal = refusal_at(RefusalRule::kChunkMissing, path, index, chunk);
  if (!chain.sound) {
    refusal.rule = RefusalRule::kChain;
    refusal.chain = chain.scan;
  } else if (chunk_ids_match(chain.scan.id, chunk.id)) {
    refusal.rule = RefusalRule::kChunkEndsChain;
  }
  return refusal;
}

Verdict check_chunk(Session& session, const FileChain& chain, const std::string& path, int index,
                    const ChunkInfo& chunk, FileSelection& found) {
  std::uint8_t match_text[kChunkTextSize];
  std::memset(match_text, 0xFF, sizeof match_text);
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  const int present = chunk_chain_find(chain, chunk.id, &offset, &length, match_text);
  found.file_offset = static_cast<std::int32_t>(offset);
  found.file_length = static_cast<std::int32_t>(length);
  if (!present) return refuse(session, missing_chunk_refusal(chain, path, index, chunk), kMsgWrongFirmware);
  const FileRefusal where = refusal_at(RefusalRule::kNone, path, index, chunk);
  switch (chunk_type(chunk.id)) {
    case ChunkType::kBootloader:
      return check_bootloader(session, where, chunk, found, match_text);
    case ChunkType::kMainCode:
      if (!main_name_matches(chunk, match_text)) {
        FileRefusal refusal = where;
        refusal.rule = RefusalRule::kMainCodeName;
        refusal.file_text = field_text(match_text);
        refusal.box_text = chunk_text(chunk.name);
        return refuse(session, refusal, kMsgWrongFirmware);
      }
      return check_size(session, where, chunk, found);
    default:
      return check_size(session, where, chunk, found);
  }
}

void clear_chunk_slots(Session& session) {
  for (int slot = 1; slot < kSelectionSlots; ++slot) session.selections[slot].Clear();
}

FileRefusal input_refusal(RefusalRule rule, const std::string& path, const std::string& reason) {
  FileRefusal refusal;
  refusal.rule = rule;
  refusal.path = path;
  refusal.reason = reason;
  return refusal;
}

}  // namespace

FileRefusal firmware_file_precheck(const std::string& path) {
  FileChain scanned;
  return firmware_file_precheck(path, scanned);
}

FileRefusal firmware_file_precheck(const std::string& path, FileChain& scanned) {
  const InputFileCheck input = check_input_file(path);
  if (input.state == InputFileState::kNotRegular) return input_refusal(RefusalRule::kNotRegular, path, input.reason);
  if (!input.ok()) return input_refusal(RefusalRule::kCannotOpen, path, input.reason);
  scanned = chunk_chain_scan(path.c_str());
  const FileChain& chain = scanned;
  if (!chain.opened) return input_refusal(RefusalRule::kCannotOpen, path, "cannot be read");
  if (chain.file_size == 0) return input_refusal(RefusalRule::kEmpty, path, "is empty");
  FileRefusal refusal;
  refusal.path = path;
  refusal.chain = chain.scan;
  if (!chain.sound) refusal.rule = RefusalRule::kChain;
  return refusal;
}

bool selection_fits_chunk(const FileSelection& selection, const ChunkInfo& chunk) {
  return selection.file_length >= 0 &&
         static_cast<std::uint64_t>(selection.file_length) <= std::uint64_t{chunk_flash_size(chunk)};
}

std::string chunk_too_large_text(const ChunkInfo& chunk, const FileSelection& selection) {
  char text[256];
  std::snprintf(text, sizeof text, kMsgChunkLongerThanSpan, chunk.id, static_cast<std::uint32_t>(selection.file_length),
                chunk_flash_size(chunk));
  return text;
}

bool check_firmware_file(Session& session, const std::string& path) {
  const InputFileCheck input = check_input_file(path);
  if (input.state == InputFileState::kNotRegular) {
    clear_chunk_slots(session);
    refuse(session, input_refusal(RefusalRule::kNotRegular, path, input.reason), path + " " + input.reason + ".");
    return false;
  }
  return check_firmware_file(session, path, chunk_chain_scan(path.c_str()));
}

// Selections of two files never meet: a refused file leaves no chunk slot
// filled, and an accepted one replaces every chunk slot.
bool check_firmware_file(Session& session, const std::string& path, const FileChain& chain) {
  session.file_refusal = FileRefusal{};
  if (!chain.opened) {
    clear_chunk_slots(session);
    const InputFileCheck input = check_input_file(path);
    refuse(session, input_refusal(RefusalRule::kCannotOpen, path, input.ok() ? "cannot be read" : input.reason),
           path + kMsgCannotOpenFile);
    return false;
  }
  if (chain.file_size == 0) {
    clear_chunk_slots(session);
    // Refused without a message, as the wizard always did; the reason is kept.
    session.file_refusal = input_refusal(RefusalRule::kEmpty, path, "is empty");
    return false;
  }

  FileSelection accepted[kSelectionSlots];
  const int count = session.chunk_count();
  for (int i = 0; i < count; ++i) {
    FileSelection& found = accepted[i + 1];
    const Verdict verdict = check_chunk(session, chain, path, i, session.chunk_list.chunks[i], found);
    if (verdict == Verdict::kRefuse) {
      clear_chunk_slots(session);
      return false;
    }
    if (verdict == Verdict::kKeep) {
      found.Clear();
    } else {
      found.path = path;
      found.has_header = 1;
    }
  }
  for (int slot = 1; slot < kSelectionSlots; ++slot) session.selections[slot] = accepted[slot];
  return true;
}
