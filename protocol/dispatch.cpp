#include "protocol/dispatch.h"

#include "protocol/packet_commands.h"
#include "protocol/raw_commands.h"

namespace {

// The only place that tells the generations apart after the handshake.
bool packet_generation() { return stb_selected_protocol() >= kPacketGenerationVersion; }

}  // namespace

ErrorCode stb_read_chunks(std::uint32_t* version_out, ChunkList* list) {
  if (!packet_generation()) return raw_version(version_out, list);
  const ErrorCode code = packet_version(version_out);
  if (code != kOk) return code;
  return packet_chunk(list);
}

ErrorCode stb_set_address(std::uint32_t address) {
  return packet_generation() ? packet_address(address) : raw_address(address);
}

ErrorCode stb_move_chunk(std::uint32_t first, std::uint32_t second) {
  return packet_generation() ? packet_move(first, second) : raw_move(first, second);
}

ErrorCode stb_transfer(std::uint8_t* data, int length, ProgressCallback progress, CancelCallback cancel) {
  return packet_generation() ? packet_transfer(data, length, progress, cancel)
                             : raw_transfer(data, length, progress, cancel);
}

ErrorCode stb_burn(int total, ProgressCallback progress) {
  return packet_generation() ? packet_burn(total, progress) : raw_burn(total, progress);
}

ErrorCode stb_dump(std::uint8_t* buffer, int* length_out, ProgressCallback progress, CancelCallback cancel,
                   std::uint32_t offset, std::uint32_t size) {
  return packet_generation() ? packet_dump(buffer, length_out, progress, cancel, offset, size)
                             : raw_dump(buffer, length_out, progress, cancel, offset, size);
}

ErrorCode stb_reboot() { return packet_generation() ? packet_reboot() : raw_reboot(); }
