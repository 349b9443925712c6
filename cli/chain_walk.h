#pragma once
// How inspect words a firmware file's walked chain (image/ walks it): the
// CRC verdict of a chunk, which records are listed, and the first reason
// the file is not a sound chain.
#include <span>
#include <string>

#include "image/chunk.h"
#include "session/file_refusal.h"

const char* crc_verdict_text(CrcVerdict verdict);

// The records listed as chunks. A first header that breaks a header rule
// makes the file no chunk chain at all: its bytes are no header and are not
// shown as one.
std::span<const ChunkRecord> listed_records(const FileChain& chain);

// Empty when `refusal` and `chain` (from firmware_file_precheck) find a sound
// chain; else why the file is no valid firmware.
std::string inspect_problem(const FileRefusal& refusal, const FileChain& chain);
