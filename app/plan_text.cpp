/*
 * Turns an upgrade plan into the text shown before Next, pairing the box's chunks with the chosen
 * file's records to show both versions.
 */
#include "app/plan_text.h"

#include <algorithm>

namespace {

std::string shown_text(const std::string& text) { return text.empty() ? "none" : text; }

// The record is found by its offset in the file, not by name. "none" means the record has an empty
// version, "unknown" that no record starts at that offset.
std::string file_version(const PlannedChunk& chunk, const FileChain& chain) {
  for (const ChunkRecord& record : chain.records) {
    if (record.offset == chunk.file_offset) return shown_text(chunk_text(record.version));
  }
  return "unknown";
}

}  // namespace

std::string upgrade_plan_text(const std::vector<PlannedChunk>& plan, const FileChain& chain) {
  const auto sent = std::count_if(plan.begin(), plan.end(), [](const PlannedChunk& chunk) { return chunk.send; });
  std::string text = "Next writes " + std::to_string(sent) + " of the box's " + std::to_string(plan.size()) +
                     " chunks from the file; the others keep the box's own bytes:";
  // Each line starts with its own line break, so the text ends without one.
  for (const PlannedChunk& chunk : plan) {
    text += "\r\n" + shown_text(chunk_text(chunk.info.name)) + ": ";
    const std::string box = "box " + shown_text(chunk_text(chunk.info.version));
    text += chunk.send ? "send (" + box + ", file " + file_version(chunk, chain) + ")" : "keep (" + box + ")";
  }
  return text;
}
