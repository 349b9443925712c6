#pragma once
// The raw generation (below 3.0): echoed text commands, single-character answers.
#include <cstdint>

#include "image/chunk.h"
#include "protocol/protocol.h"

ErrorCode raw_version(BoxLink& link, std::uint32_t* version_out, ChunkList* list);
ErrorCode raw_address(BoxLink& link, std::uint32_t address);
ErrorCode raw_move(BoxLink& link, std::uint32_t first, std::uint32_t second);
ErrorCode raw_transfer(BoxLink& link, std::uint8_t* data, int length, ProgressCallback progress, CancelCallback cancel);
ErrorCode raw_burn(BoxLink& link, int total, ProgressCallback progress);
ErrorCode raw_dump(BoxLink& link, std::uint8_t* buffer, int* length_out, ProgressCallback progress, CancelCallback cancel,
                   std::uint32_t offset, std::uint32_t size);
ErrorCode raw_dump_stream(BoxLink& link, std::uint8_t* buffer, int* length_out, ProgressCallback progress, CancelCallback cancel);
ErrorCode raw_dump_blocks(BoxLink& link, std::uint8_t* buffer, int* length_out, ProgressCallback progress, CancelCallback cancel,
                          std::uint32_t offset, std::uint32_t size);
ErrorCode raw_reboot(BoxLink& link);
// Block dumps read the offset and size asked for; the first dialect streams
// the whole flash.
bool raw_dump_reads_ranges(const BoxLink& link);
