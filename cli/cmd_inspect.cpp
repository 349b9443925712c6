// stbupgrade inspect FILE: the file's chunk chain, offline.
#include <cstdio>

#include "cli/chain_walk.h"
#include "cli/commands.h"
#include "cli/json_writer.h"
#include "cli/session_driver.h"
#include "cli/text_format.h"

namespace {

void print_report(const std::string& path, const ChainReport& report) {
  std::printf("File: %s (%s)\n", path.c_str(), format_bytes(report.file_size).c_str());
  std::printf("  %-3s %-10s %-10s %-10s %-10s %-16s %-16s %-16s %s\n", "#", "offset", "id", "length", "next", "name",
              "version", "role", "crc");
  for (std::size_t i = 0; i < report.entries.size(); ++i) {
    const ChainEntry& entry = report.entries[i];
    std::printf("  %-3zu %-10s %-10s %-10s %-10s %-16s %-16s %-16s %s\n", i,
                hex32(static_cast<std::uint32_t>(entry.offset)).c_str(), hex32(entry.id).c_str(),
                hex32(entry.length).c_str(), hex32(entry.next_offset).c_str(), printable_text(entry.name).c_str(),
                printable_text(entry.version).c_str(), chunk_role(entry.id).c_str(), crc_state_text(entry.crc_state));
  }
}

void write_report(const std::string& path, const ChainReport& report) {
  JsonWriter json;
  json.BeginObject().Field("file", path).Field("size", report.file_size).Field("valid", report.valid);
  if (!report.valid) json.Field("problem", report.problem);
  json.Key("chunks").BeginArray();
  for (const ChainEntry& entry : report.entries) {
    json.BeginObject()
        .Field("offset", entry.offset)
        .Field("id", hex32(entry.id))
        .Field("length", std::uint64_t{entry.length})
        .Field("next_offset", std::uint64_t{entry.next_offset})
        .Field("name", entry.name)
        .Field("version", entry.version)
        .Field("extra_text", entry.extra_text)
        .Field("role", chunk_role(entry.id))
        .Field("crc", hex32(entry.crc))
        .Field("crc_state", crc_state_text(entry.crc_state));
    if (entry.send_length) json.Field("send_length", std::uint64_t{*entry.send_length});
    json.EndObject();
  }
  json.EndArray().EndObject();
  std::printf("%s\n", json.text().c_str());
}

}  // namespace

int run_inspect(const InspectOptions& options) {
  const ChainReport report = walk_chain(options.file);
  if (options.json) {
    write_report(options.file, report);
  } else if (report.opened) {
    print_report(options.file, report);
  }
  if (!report.valid) {
    std::fprintf(stderr, "Invalid firmware file %s: %s\n", options.file.c_str(), report.problem.c_str());
    return kExitFailure;
  }
  if (!options.json) {
    std::size_t without_crc = 0;
    for (const ChainEntry& entry : report.entries) without_crc += entry.crc_state == CrcState::NotCarried ? 1 : 0;
    std::printf("Valid: %zu chunks, chain complete, %zu CRCs good, %zu chunks without CRC.\n", report.entries.size(),
                report.entries.size() - without_crc, without_crc);
  }
  return kExitOk;
}
