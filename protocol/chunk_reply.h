#pragma once
// Decoding of the chunk list that both generations receive, with the one
// message a connect fails on when the list is longer than a session holds.
#include <cstdint>

#include "image/chunk.h"
#include "link/link.h"

ErrorCode parse_chunk_reply(Link& link, const std::uint8_t* payload, std::uint32_t length, ChunkList& list);
