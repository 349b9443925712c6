/*
 * Routes each session command to its raw_ or packet_ counterpart by asking
 * link.packet_generation() on every call, so the version must be selected on the link first. No
 * state is kept here, and error codes are passed back unchanged.
 */
#include "protocol/dispatch.h"

#include "protocol/packet_commands.h"
#include "protocol/raw_commands.h"

// The only place that tells the generations apart after the handshake.

ErrorCode stb_read_chunks(BoxLink& link, std::uint32_t* version_out, ChunkList* list) {
  // The raw generation fills version and list in one call; the packet generation needs two
  // commands, so a failed chunk command still leaves *version_out set.
  if (!link.packet_generation()) return raw_version(link, version_out, list);
  const ErrorCode code = packet_version(link, version_out);
  if (code != kOk) return code;
  return packet_chunk(link, list);
}

ErrorCode stb_set_address(BoxLink& link, std::uint32_t address) {
  return link.packet_generation() ? packet_address(link, address) : raw_address(link, address);
}

ErrorCode stb_move_chunk(BoxLink& link, std::uint32_t first, std::uint32_t second) {
  return link.packet_generation() ? packet_move(link, first, second) : raw_move(link, first, second);
}

ErrorCode stb_transfer(BoxLink& link, std::span<std::uint8_t> data, ProgressCallback progress, CancelCallback cancel) {
  // The commands announce the length as an int; no chunk comes near that.
  const int length = static_cast<int>(data.size());
  return link.packet_generation() ? packet_transfer(link, data.data(), length, progress, cancel)
                                  : raw_transfer(link, data.data(), length, progress, cancel);
}

ErrorCode stb_transfer_form(BoxLink& link, std::span<std::uint8_t> image, std::span<const std::uint8_t> compressed,
                            ProgressCallback progress, CancelCallback cancel) {
  // The packet side also falls back to the image when the compressed form is longer: 1200 bytes
  // for a 1000-byte image go out as "transfer 1000".
  if (!link.packet_generation()) return raw_transfer(link, image.data(), static_cast<int>(image.size()), progress, cancel);
  return packet_transfer_form(link, image, compressed, progress, cancel);
}

ErrorCode stb_burn(BoxLink& link, int total, ProgressCallback progress) {
  return link.packet_generation() ? packet_burn(link, total, progress) : raw_burn(link, total, progress);
}

// The commands below receive a bare pointer, so this size check is what bounds their writes:
// packet_dump refuses an announced total above kDumpBufferSize (2 MiB) but cannot see the real
// buffer size.
ErrorCode stb_dump(BoxLink& link, std::span<std::uint8_t> buffer, int* length_out, ProgressCallback progress,
                   CancelCallback cancel, std::uint32_t offset, std::uint32_t size) {
  // Every dump may be as long as the largest flash.
  if (buffer.size() < kDumpBufferSize) return kErrOutOfMemory;
  return link.packet_generation() ? packet_dump(link, buffer.data(), length_out, progress, cancel, offset, size)
                                  : raw_dump(link, buffer.data(), length_out, progress, cancel, offset, size);
}

ErrorCode stb_reboot(BoxLink& link) { return link.packet_generation() ? packet_reboot(link) : raw_reboot(link); }

bool stb_dump_reads_ranges(const BoxLink& link) {
  return link.packet_generation() || raw_dump_reads_ranges(link);
}
