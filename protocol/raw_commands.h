#pragma once
// The raw generation (below 3.0): echoed text commands, single-character answers.
#include <cstdint>

#include "image/chunk.h"
#include "link/crc32.h"
#include "protocol/protocol.h"

// Single-character answers and requests. Burn reports open with the burn
// marks of protocol/command_support.h.
constexpr std::uint8_t kRawAccept = 'O';
constexpr std::uint8_t kRawReject = 'E';
constexpr std::uint8_t kRawSendHeader = 'H';     // the tool asks for a dump block's header
constexpr std::uint8_t kRawHeaderAccepted = 'G';  // the tool took a checked header

// "version -r": a first word from kRawFirstVersionWord on is
// kRawVersionWordBase + version, and the block length follows it; a lower
// first word is the length itself.
constexpr std::uint32_t kRawVersionWordBase = 0xB700;
constexpr std::uint32_t kRawFirstVersionWord = 0xB721;
// Dumps go in blocks from this version on, and check the block headers from the next.
constexpr std::uint32_t kRawBlockDumpVersion = 0x20;
constexpr std::uint32_t kRawCheckedHeaderVersion = 0x21;

// A burn progress report's bytes behind its mark: the digits and two not used.
constexpr int kRawBurnTailSize = 6;
// The bytes behind a burn's failure mark.
constexpr int kRawBurnErrorTailSize = 8;
// A dump block's first bytes: its data, or the blank tag and the tag's CRC.
constexpr int kRawBlockStartSize = 12;
inline constexpr char kRawBlankTag[] = "BLANKPCK";
constexpr int kRawBlankTagSize = 8;
// The tool's answer to a dump block: mark, block index, CRC of those five bytes.
constexpr int kRawBlockReplyCrcOffset = 5;
constexpr int kRawBlockReplySize = kRawBlockReplyCrcOffset + 4;

// A checked block header's check of one of its values: the CRC of the
// value's bytes in little-endian order.
inline std::uint32_t raw_header_check(std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return crc32_of(bytes, 4);
}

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
