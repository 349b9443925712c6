/*
 * Passes the payload to chunk_list_parse and returns its result unchanged, logging the record
 * count and the limit only for kErrTargetUnrecognised.
 */
#include "protocol/chunk_reply.h"

ErrorCode parse_chunk_reply(Link& link, const std::uint8_t* payload, std::uint32_t length, ChunkList& list) {
  const ErrorCode parsed = chunk_list_parse(payload, length, list);
  if (parsed == kErrTargetUnrecognised) {
    link.Log(0, "\r\n->Error:The box lists %u chunks; this tool can handle at most %d.",
             chunk_list_record_count(length), kMaxSessionChunks);
  }
  return parsed;
}
