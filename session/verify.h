#pragma once
// Reading back the box's flash and comparing it with what an upgrade with
// the session's selections leaves there. Only the chunks an upgrade sends are
// compared: a kept chunk is the box's own and the file says nothing about it.
#include <cstdint>

#include "image/chunk.h"
#include "link/error_code.h"
#include "link/timing_table.h"

class Session;

// Where chunk `index` of the box starts in its flash: the chain's spans
// before it.
std::uint64_t chunk_flash_offset(const ChunkList& list, int index);

// The bytes a read-back of the session's selections takes from the box: the
// chunks sent, where the box reads ranges; else its whole flash once.
std::uint64_t read_back_bytes(const Session& session);

// The least time reading `bytes` back takes on `line`: every 1 KiB block is
// asked for and comes back in a packet of its own, and nothing is compressed.
std::uint64_t read_back_ms(const LineTiming& line, std::uint64_t bytes);

// The line a session's runs use, as its waits reckon it.
LineTiming session_line_timing(const Session& session);

// One VerifyEvent per chunk of the session (worker only). kOk when every
// sent chunk matches, kErrVerifyMismatch when one differs (each differing
// chunk is named in the log), or the read's own failure.
ErrorCode verify_chunks(Session& session);
