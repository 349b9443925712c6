#pragma once
// The seven commands the session issues after the handshake; each is routed
// to the raw or the packet generation by the selected version at the call.
#include <cstdint>
#include <span>

#include "image/chunk.h"
#include "protocol/protocol.h"

// The caller's dump buffer: the largest flash there is.
constexpr std::uint32_t kDumpBufferSize = 0x200000;

ErrorCode stb_read_chunks(BoxLink& link, std::uint32_t* version_out, ChunkList* list);
ErrorCode stb_set_address(BoxLink& link, std::uint32_t address);
ErrorCode stb_move_chunk(BoxLink& link, std::uint32_t first, std::uint32_t second);
// `data` is the chunk image; it may hold the compressed form afterwards.
ErrorCode stb_transfer(BoxLink& link, std::span<std::uint8_t> data, ProgressCallback progress, CancelCallback cancel);
// The same for an image whose compressed form was made beforehand (shared by
// several boxes): the packet generation sends `compressed` unless it is
// empty; the raw generation, which takes no compressed form, the image.
ErrorCode stb_transfer_form(BoxLink& link, std::span<std::uint8_t> image, std::span<const std::uint8_t> compressed,
                            ProgressCallback progress, CancelCallback cancel);
ErrorCode stb_burn(BoxLink& link, int total, ProgressCallback progress);
// `buffer` holds at least kDumpBufferSize bytes (a smaller one is refused
// with kErrOutOfMemory); offset and size 0 dump the whole flash.
ErrorCode stb_dump(BoxLink& link, std::span<std::uint8_t> buffer, int* length_out, ProgressCallback progress,
                   CancelCallback cancel, std::uint32_t offset, std::uint32_t size);
ErrorCode stb_reboot(BoxLink& link);
// Whether stb_dump reads an offset and size of the flash here; when not, it
// reads the whole flash whatever it is asked.
bool stb_dump_reads_ranges(const BoxLink& link);
