#pragma once
// Reading back the box's flash and comparing it with what an upgrade with
// the session's selections leaves there. Only the chunks an upgrade sends are
// compared: a kept chunk is the box's own and the file says nothing about it.
#include <cstdint>

#include "image/chunk.h"
#include "link/error_code.h"

class Session;

// Where chunk `index` of the box starts in its flash: the chain's spans
// before it.
std::uint64_t chunk_flash_offset(const ChunkList& list, int index);

// One VerifyEvent per chunk of the session (worker only). kOk when every
// sent chunk matches, kErrVerifyMismatch when one differs (each differing
// chunk is named in the log), or the read's own failure.
ErrorCode verify_chunks(Session& session);
