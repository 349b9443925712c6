// stbupgrade inspect FILE: the file's chunk chain, offline.
#include <cstdio>

#include "cli/chain_walk.h"
#include "cli/commands.h"
#include "cli/json_writer.h"
#include "cli/session_driver.h"
#include "cli/text_format.h"
#include "session/file_refusal.h"

namespace {

// The rows come from listed_records, while the closing line of run_inspect counts chain.records.
void print_report(const std::string& path, const FileChain& chain) {
  std::printf("File: %s (%s)\n", path.c_str(), format_bytes(chain.file_size).c_str());
  const std::span<const ChunkRecord> records = listed_records(chain);
  // A file with no chunk to list gets no empty table, only the reason below.
  if (records.empty()) return;
  std::printf("  %-3s %-10s %-10s %-10s %-10s %-16s %-16s %-16s %s\n", "#", "offset", "id", "length", "next", "name",
              "version", "role", "crc");
  std::size_t i = 0;
  for (const ChunkRecord& record : records) {
    // Names and versions are bytes from the file, so they pass through printable_text on their way
    // to the console; the JSON report hands chunk_text to its writer directly.
    std::printf("  %-3zu %-10s %-10s %-10s %-10s %-16s %-16s %-16s %s\n", i++,
                hex32(static_cast<std::uint32_t>(record.offset)).c_str(), hex32(record.id).c_str(),
                hex32(record.length).c_str(), hex32(record.next_offset).c_str(),
                printable_text(chunk_text(record.name)).c_str(), printable_text(chunk_text(record.version)).c_str(),
                chunk_role(record.id).c_str(), crc_verdict_text(record.crc_verdict));
  }
}

// "valid" and "problem" both come from the one string, so a false "valid" is always accompanied by
// its reason. The "chunks" array is written even when it is empty.
void write_report(const std::string& path, const FileChain& chain, const std::string& problem) {
  JsonWriter json;
  json.BeginObject().Field("file", path).Field("size", chain.file_size).Field("valid", problem.empty());
  if (!problem.empty()) json.Field("problem", problem);
  json.Key("chunks").BeginArray();
  for (const ChunkRecord& record : listed_records(chain)) {
    json.BeginObject()
        .Field("offset", record.offset)
        .Field("id", hex32(record.id))
        .Field("length", std::uint64_t{record.length})
        .Field("next_offset", std::uint64_t{record.next_offset})
        .Field("name", chunk_text(record.name))
        .Field("version", chunk_text(record.version))
        .Field("extra_text", chunk_text(record.extra_text))
        .Field("role", chunk_role(record.id))
        .Field("crc", hex32(record.crc))
        .Field("crc_state", crc_verdict_text(record.crc_verdict));
    // The key is left out, not written as zero, for a record the check did not take.
    if (record.taken_by_check) json.Field("send_length", std::uint64_t{record.send_length});
    json.EndObject();
  }
  json.EndArray().EndObject();
  std::printf("%s\n", json.text().c_str());
}

}  // namespace

// The precheck fills the chain, and inspect_problem turns refusal and chain into one text whose
// emptiness means valid. The report comes before that verdict, so a file with a problem still
// shows the chunks that were listed.
int run_inspect(const InspectOptions& options) {
  FileChain chain;
  const FileRefusal refusal = firmware_file_precheck(options.file, chain);
  const std::string problem = inspect_problem(refusal, chain);
  if (options.json) {
    write_report(options.file, chain, problem);
  } else if (chain.opened) {
    print_report(options.file, chain);
  }
  // The reason goes to standard error in JSON mode too, leaving standard output to the JSON
  // document alone.
  if (!problem.empty()) {
    std::fprintf(stderr, "Invalid firmware file %s: %s\n", options.file.c_str(), problem.c_str());
    return kExitFailure;
  }
  if (!options.json) {
    // Good CRCs are found by subtraction: 5 records of which 2 carry none print as 3 good. This
    // holds only because a file with a problem has already returned above.
    std::size_t without_crc = 0;
    for (const ChunkRecord& record : chain.records) {
      without_crc += record.crc_verdict == CrcVerdict::kNotCarried ? 1 : 0;
    }
    std::printf("Valid: %zu chunks, chain complete, %zu CRCs good, %zu chunks without CRC.\n", chain.records.size(),
                chain.records.size() - without_crc, without_crc);
  }
  return kExitOk;
}
