#pragma once
// The packet generation (3.0 and later).
#include <cstdint>
#include <span>

#include "image/chunk.h"
#include "link/packet.h"
#include "protocol/protocol.h"

constexpr int kCommandAttempts = 5;
constexpr int kReplyBufferSize = 2048;

// The status byte of a status packet, what it tells the tool.
enum PacketStatus : std::uint8_t {
  kStatusOk = 0,        // succeeded; to a transfer block, the value is the block acknowledged
  kStatusFailed = 1,    // failed; the value is a result code
  kStatusWorking = 2,   // succeeded; a burn is still going on
  kStatusFinished = 3,  // executed, nothing more to come: ends a burn, a transfer or a dump
  kStatusAbort = 4,     // sent by the tool: stop the running dump or transfer
};

// A burn report: a data packet whose byte behind the block number is one of
// the burn marks (protocol/command_support.h), a progress mark followed by
// its digits.
constexpr int kBurnMarkOffset = kPacketNumberSize;
constexpr int kBurnDigitsOffset = kBurnMarkOffset + 1;

ErrorCode packet_exec(BoxLink& link, const char* command, std::uint32_t timeout_ms);
// `status_out`, when given, receives the status of the successful reply.
ErrorCode packet_exec_quiet(BoxLink& link, const char* command, std::uint32_t timeout_ms,
                            std::uint8_t* status_out = nullptr);
ErrorCode packet_exec_data(BoxLink& link, const char* command, std::uint32_t timeout_ms, std::uint32_t* length_out,
                           std::uint8_t* buffer /* kReplyBufferSize */);
ErrorCode packet_version(BoxLink& link, std::uint32_t* version_out);
ErrorCode packet_chunk(BoxLink& link, ChunkList* list);
ErrorCode packet_address(BoxLink& link, std::uint32_t address);
ErrorCode packet_move(BoxLink& link, std::uint32_t first, std::uint32_t second);
ErrorCode packet_burn(BoxLink& link, int total, ProgressCallback progress);
ErrorCode packet_dump(BoxLink& link, std::uint8_t* buffer, int* length_out, ProgressCallback progress, CancelCallback cancel,
                      std::uint32_t offset, std::uint32_t size);
ErrorCode packet_transfer(BoxLink& link, std::uint8_t* data, int length, ProgressCallback progress, CancelCallback cancel);
// The same with the compressed form made beforehand (empty: the image goes uncompressed).
ErrorCode packet_transfer_form(BoxLink& link, std::span<const std::uint8_t> image,
                               std::span<const std::uint8_t> compressed, ProgressCallback progress,
                               CancelCallback cancel);
ErrorCode packet_reboot(BoxLink& link);
