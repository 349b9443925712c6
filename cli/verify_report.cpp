/*
 * Turns the verdicts of a read-back into terminal lines, a JSON array and a list of differing
 * names. A verdict refers to its chunk by index, so the output functions look up names and ids
 * through shared helpers, which check the index first and fall back to a placeholder. Nothing is
 * kept between calls, and verdicts come out in the order given.
 */
#include "cli/verify_report.h"

#include "cli/text_format.h"

namespace {

// The sign is tested before the cast, because -1 would turn into a huge unsigned number; the
// capacity test stops a count larger than the array from letting the index run past it.
bool names_a_chunk(const ChunkList& chunks, int index) {
  return index >= 0 && static_cast<std::uint32_t>(index) < chunks.count && index < kChunkListCapacity;
}

std::string chunk_name(const ChunkList& chunks, int index) {
  if (!names_a_chunk(chunks, index)) return "#" + std::to_string(index);
  return printable_text(chunk_text(chunks.chunks[index].name));
}

std::string chunk_id(const ChunkList& chunks, int index) {
  return names_a_chunk(chunks, index) ? hex32(chunks.chunks[index].id) : "?";
}

}  // namespace

std::string verdict_text(const VerifyEvent& verdict) {
  switch (verdict.verdict) {
    case ChunkVerdict::kMatch:
      return "match";
    case ChunkVerdict::kKept:
      return "kept, not compared";
    case ChunkVerdict::kDiffers:
      break;
  }
  // first_difference counts from the chunk's start: offset 0x1000 and difference 0x20 give flash
  // 0x1020.
  return "differs at " + hex32(verdict.first_difference) + " (flash " +
         hex32(verdict.flash_offset + verdict.first_difference) + ")";
}

void print_verdicts(std::FILE* out, const ChunkList& chunks, const std::vector<VerifyEvent>& verdicts) {
  for (const VerifyEvent& verdict : verdicts) {
    std::fprintf(out, "  %-3d %-10s %-16s %s\n", verdict.chunk, chunk_id(chunks, verdict.chunk).c_str(),
                 chunk_name(chunks, verdict.chunk).c_str(), verdict_text(verdict).c_str());
  }
}

// Call it inside an open object, which stays open for the caller to end. Unlike the printed table,
// the name skips printable_text and is empty for an unknown index.
void write_verdicts(JsonWriter& json, const ChunkList& chunks, const std::vector<VerifyEvent>& verdicts) {
  json.Key("chunks").BeginArray();
  for (const VerifyEvent& verdict : verdicts) {
    json.BeginObject()
        .Field("index", std::uint64_t(verdict.chunk))
        .Field("id", chunk_id(chunks, verdict.chunk))
        .Field("name", names_a_chunk(chunks, verdict.chunk) ? chunk_text(chunks.chunks[verdict.chunk].name) : "")
        .Field("verdict", chunk_verdict_name(verdict.verdict))
        .Field("flash_offset", std::uint64_t{verdict.flash_offset});
    if (verdict.verdict == ChunkVerdict::kDiffers) {
      json.Field("first_difference", std::uint64_t{verdict.first_difference});
    }
    json.EndObject();
  }
  json.EndArray();
}

std::string differing_chunk_names(const ChunkList& chunks, const std::vector<VerifyEvent>& verdicts) {
  std::string names;
  for (const VerifyEvent& verdict : verdicts) {
    if (verdict.verdict != ChunkVerdict::kDiffers) continue;
    if (!names.empty()) names += ", ";
    names += chunk_name(chunks, verdict.chunk);
  }
  return names;
}
