#pragma once
// The read-back's report, shared by verify and upgrade --verify: one line (or
// JSON object) per chunk of the box, and the names of the chunks that differ.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/json_writer.h"
#include "image/chunk.h"
#include "session/events.h"

// "match", "differs at 0x... (flash 0x...)" or "kept, not compared".
std::string verdict_text(const VerifyEvent& verdict);

// "  #  id  name  verdict" for each verdict.
void print_verdicts(std::FILE* out, const ChunkList& chunks, const std::vector<VerifyEvent>& verdicts);
// The verdicts as the array "chunks" of the JSON object being written.
void write_verdicts(JsonWriter& json, const ChunkList& chunks, const std::vector<VerifyEvent>& verdicts);

// The names of the differing chunks, comma separated ("" when none differs).
std::string differing_chunk_names(const ChunkList& chunks, const std::vector<VerifyEvent>& verdicts);
