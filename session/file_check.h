#pragma once
// The firmware file check against the box's chunk list, and the chunk images
// sent during an upgrade.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "image/chunk.h"
#include "link/error_code.h"
#include "session/session.h"

// True when accepted: slots 1 to count hold this file's selections, every
// other chunk slot is empty. False when refused (the reason goes to the
// session's notice callback): no chunk slot holds a path.
bool check_firmware_file(Session& session, const std::string& path);
// The same check against `chain`, scanned from `path` once for several boxes:
// the file is not read again.
bool check_firmware_file(Session& session, const std::string& path, const FileChain& chain);

// The bytes an upgrade sends for a chunk: exactly the box's span, the
// file's chunk padded with 0xFF, `next_offset` as the box's chain has it.
struct ChunkImage {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint32_t size = 0;
  std::span<std::uint8_t> view() const { return {bytes.get(), size}; }
};
ErrorCode build_chunk_image(const ChunkInfo& chunk, const FileSelection& selection, ChunkImage& image);

// Sends chunk `index`'s image (worker only).
ErrorCode send_chunk_image(Session& session, int index);
// Makes chunk `index`'s compressed form in the session's compression cache
// ahead of send_chunk_image, where the box takes compressed transfers; any
// failure is left for send_chunk_image to meet. Reads only what a running
// worker leaves unchanged.
void prepare_chunk_form(const Session& session, int index);

// Whether the selection's bytes fit the box's span of the chunk (a chunk
// image is exactly the span: longer bytes would be cut).
bool selection_fits_chunk(const FileSelection& selection, const ChunkInfo& chunk);
// The refusal of a selection that does not fit: chunk id, file size, span.
std::string chunk_too_large_text(const ChunkInfo& chunk, const FileSelection& selection);

// Messages of the check.
inline constexpr char kMsgWrongFirmware[] = "Wrong firmware";
inline constexpr char kMsgBootloaderIncompatible[] = "Bootloader version not compatible.";
// printf formats, filled with the box's chunk id and its span.
inline constexpr char kMsgChunkTooLarge[] =
    "Select bin File chunk size large than Slave chunk size \n Chunk 0x%08X \n Chunk size: 0x%08X";
// printf format, filled with the chunk id, the file's size and the box's span.
inline constexpr char kMsgChunkLongerThanSpan[] =
    "Chunk in the file is larger than the box's chunk, it cannot be sent.\n Chunk 0x%08X \n File size: 0x%08X \n "
    "Chunk size: 0x%08X";
// A file that cannot be opened: its path, a line break, then this text
// ("<path>\nCannot open the file.").
inline constexpr char kMsgCannotOpenFile[] = "\nCannot open the file.";
