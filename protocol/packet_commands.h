#pragma once
// The packet generation (3.0 and later).
#include <cstdint>

#include "image/chunk.h"
#include "protocol/protocol.h"

constexpr int kCommandAttempts = 5;
constexpr int kReplyBufferSize = 2048;

ErrorCode packet_exec(const char* command, std::uint32_t timeout_ms);
ErrorCode packet_exec_quiet(const char* command, std::uint32_t timeout_ms);
ErrorCode packet_exec_data(const char* command, std::uint32_t timeout_ms, std::uint32_t* length_out,
                           std::uint8_t* buffer /* kReplyBufferSize */);
ErrorCode packet_version(std::uint32_t* version_out);
ErrorCode packet_chunk(ChunkList* list);
ErrorCode packet_address(std::uint32_t address);
ErrorCode packet_move(std::uint32_t first, std::uint32_t second);
ErrorCode packet_burn(int total, ProgressCallback progress);
ErrorCode packet_dump(std::uint8_t* buffer, int* length_out, ProgressCallback progress, CancelCallback cancel,
                      std::uint32_t offset, std::uint32_t size);
ErrorCode packet_transfer(std::uint8_t* data, int length, ProgressCallback progress, CancelCallback cancel);
ErrorCode packet_reboot();
