/*
 * Checks a firmware file against its own chunk chain and then against a connected box, and reports
 * the box and the upgrade plan as text or JSON. The check before the connect works from the path
 * alone, so a bad file is refused without a box. The later check runs in the box's session, and
 * the plan is read back from that same session. Both kinds of refusal come back as a
 * FileCheckOutcome, so a caller can print them the same way. The JSON writers add members to an
 * object that the caller has opened and must close.
 */
#include "cli/box_steps.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "app/shared/setup_hints.h"
#include "cli/text_format.h"
#include "link/com_port.h"
#include "link/low_latency.h"
#include "session/file_check.h"
#include "session/input_file.h"

namespace {

std::string field_text(const char (&field)[kChunkTextSize]) { return chunk_text(field); }

// Adds up the flash sizes of the chunks before `index`: chunk 0 starts at 0, and after chunks of
// 0x1000 and 0x3000 bytes chunk 2 starts at 0x4000. The index is not tested here, so callers keep
// it below both the count and kChunkListCapacity.
std::uint32_t flash_offset_of(const ChunkList& chunks, std::uint32_t index) {
  std::uint32_t offset = 0;
  for (std::uint32_t i = 0; i < index; ++i) offset += chunk_flash_size(chunks.chunks[i]);
  return offset;
}

// Why a file the check refused without a message was refused.
std::string silent_refusal_reason(const std::string& path) {
  // With an error_code, file_size reports a missing or unreadable file through `error` instead of
  // throwing. The size means nothing in that case, so the error is tested first.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return "Can not open file " + path + ": " + error.message();
  if (size == 0) return "The file " + path + " is empty.";
  return "The file " + path + " was refused.";
}

// What the port found about its adapter when the connect opened it.
const LowLatencyState& port_state(BoxSession& box) { return box.session().link.port().low_latency(); }

}  // namespace

// An empty optional means the file may go on. A returned outcome is a refusal: `accepted` keeps
// its default of false and the plan stays empty. The chain goes into `scanned` when the caller
// wants to reuse it, otherwise into a local that is dropped.
std::optional<FileCheckOutcome> refusal_before_connect(const std::string& path, FileChain* scanned) {
  FileChain chain;
  const FileRefusal refusal = firmware_file_precheck(path, scanned ? *scanned : chain);
  if (!refusal.refused()) return std::nullopt;
  FileCheckOutcome outcome;
  switch (refusal.rule) {
    // This sentence already holds the reason, so it returns at once. The other cases leave the
    // switch and get the reason as a further entry.
    case RefusalRule::kNotRegular:
      outcome.refusals.push_back("Cannot read the firmware file " + path + ": it " + refusal.reason + ".");
      return outcome;
    case RefusalRule::kCannotOpen:
      outcome.refusals.push_back(path + kMsgCannotOpenFile);
      break;
    case RefusalRule::kChain:
      outcome.refusals.push_back(kMsgWrongFirmware);
      break;
    // A rule without a heading of its own is told by its reason alone.
    default:
      break;
  }
  outcome.refusals.push_back(file_refusal_reason(refusal));
  return outcome;
}

bool firmware_file_can_be_read(const std::string& path, const char* refused_line, FileChain* scanned) {
  const std::optional<FileCheckOutcome> refused = refusal_before_connect(path, scanned);
  if (!refused) return true;
  print_refusals(refused->refusals);
  std::fprintf(stderr, "%s%s\n", refused_line, path.c_str());
  return false;
}

// `connected`, `error` and `cancelled` are written on every call; `detail`, `hint` and `code`
// appear only when the result has them, so readers must treat those as optional.
void write_connect_failure(JsonWriter& json, const RunResult& result) {
  json.Field("connected", false).Field("error", result.result_text);
  if (!result.detail.empty()) json.Field("detail", result.detail);
  if (!result.hint.empty()) json.Field("hint", result.hint);
  // Going through 32 bits first keeps a negative code from widening to a 64-bit value: -1 is
  // written as 4294967295.
  if (result.code) json.Field("code", std::uint64_t(static_cast<std::uint32_t>(*result.code)));
  json.Field("cancelled", result.outcome == RunOutcome::Cancelled);
}

void print_box_summary(std::FILE* out, BoxSession& box, const FirmwareFamily& family) {
  const ChunkList& chunks = box.chunks();
  std::fprintf(out, "Protocol version: %s\n", protocol_version_text(box.protocol_version()).c_str());
  std::fprintf(out, "Flash size: %s (%s)\n", hex32(chunks.flash_size).c_str(), format_bytes(chunks.flash_size).c_str());
  std::fprintf(out, "Chunks: %u\n", chunks.count);
  std::fprintf(out, "  %-3s %-10s %-10s %-10s %-16s %-16s %s\n", "#", "id", "offset", "span", "name", "version",
               "role");
  // The second bound keeps the loop within kChunkListCapacity whatever count the box gave.
  for (std::uint32_t i = 0; i < chunks.count && i < kChunkListCapacity; ++i) {
    const ChunkInfo& chunk = chunks.chunks[i];
    std::fprintf(out, "  %-3u %-10s %-10s %-10s %-16s %-16s %s\n", i, hex32(chunk.id).c_str(),
                 hex32(flash_offset_of(chunks, i)).c_str(), hex32(chunk_flash_size(chunk)).c_str(),
                 printable_text(field_text(chunk.name)).c_str(), printable_text(field_text(chunk.version)).c_str(),
                 chunk_role(chunk.id).c_str());
  }
  // An empty row_label stands for a family that was not recognised; only its description is
  // printed then.
  if (!family.row_label.empty()) std::fprintf(out, "Firmware: %s\n", family.row_label.c_str());
  std::fprintf(out, "%s\n", normalise_line_ends(family.description).c_str());
  std::fprintf(out, "Port: %s\n", low_latency_description(port_state(box)).c_str());
}

void write_box_summary(JsonWriter& json, BoxSession& box, const FirmwareFamily& family) {
  const ChunkList& chunks = box.chunks();
  json.Field("protocol_version", protocol_version_text(box.protocol_version()));
  json.Field("protocol_version_code", std::uint64_t{box.protocol_version()});
  json.Field("flash_size", std::uint64_t{chunks.flash_size});
  json.Key("chunks").BeginArray();
  // Bounded like the text table, so both forms list the same chunks.
  for (std::uint32_t i = 0; i < chunks.count && i < kChunkListCapacity; ++i) {
    const ChunkInfo& chunk = chunks.chunks[i];
    json.BeginObject()
        .Field("index", std::uint64_t{i})
        .Field("id", hex32(chunk.id))
        .Field("name", field_text(chunk.name))
        .Field("version", field_text(chunk.version))
        .Field("offset", std::uint64_t{flash_offset_of(chunks, i)})
        .Field("span", std::uint64_t{chunk_flash_size(chunk)})
        .Field("role", chunk_role(chunk.id))
        .EndObject();
  }
  json.EndArray();
  json.Key("family").BeginObject();
  json.Field("recognised", !family.row_label.empty());
  json.Field("label", family.row_label);
  json.Field("description", normalise_line_ends(family.description));
  json.EndObject();
  const LowLatencyState& port = port_state(box);
  json.Key("port").BeginObject();
  json.Field("adapter", adapter_text(port.adapter));
  json.Field("usb", port.adapter.usb);
  json.Field("low_latency", port.low_latency);
  // Left out when there is no timer, so that a missing timer is not taken for one of 0 ms.
  if (port.has_timer) json.Field("latency_timer_ms", std::uint64_t{port.timer_ms});
  json.EndObject();
}

namespace {

// Holds what both overloads share; `check` is the one step in which they differ. An unrecognised
// family is refused before the session is touched. A refused outcome carries at least one entry in
// `refusals`.
FileCheckOutcome check_file(BoxSession& box, const FirmwareFamily& family, const std::string& path,
                            const std::function<bool(Session&)>& check) {
  FileCheckOutcome outcome;
  if (family.row_label.empty()) {
    outcome.refusals.push_back(family.description);
    return outcome;
  }
  Session& session = box.session();
  // The plan is taken from the session afterwards, so the check must not start from selections
  // made for an earlier file.
  session.ResetSelections();
  // Notices from before the check are taken and dropped here; otherwise the second take would
  // report them as this file's refusals.
  box.TakeNotices();
  outcome.accepted = check(session);
  outcome.refusals = box.TakeNotices();
  const std::string reason = file_refusal_reason(session.file_refusal);
  // The reason follows the check's own notices, and is added only for a refused file.
  if (!outcome.accepted && !reason.empty()) outcome.refusals.push_back(reason);
  if (outcome.accepted) {
    outcome.plan = plan_from_session(session);
  } else if (outcome.refusals.empty()) {
    // Reached only when the check gave neither a notice nor a reason.
    outcome.refusals.push_back(silent_refusal_reason(path));
  }
  return outcome;
}

}  // namespace

FileCheckOutcome check_file_for_upgrade(BoxSession& box, const FirmwareFamily& family, const std::string& path) {
  return check_file(box, family, path, [&](Session& session) { return check_firmware_file(session, path); });
}

FileCheckOutcome check_file_for_upgrade(BoxSession& box, const FirmwareFamily& family, const std::string& path,
                                        const FileChain& chain) {
  return check_file(box, family, path,
                    [&](Session& session) { return check_firmware_file(session, path, chain); });
}

std::vector<std::string> plan_lines(const std::vector<PlannedChunk>& plan) {
  std::vector<std::string> lines;
  for (const PlannedChunk& chunk : plan) {
    // A row longer than 127 characters is cut by snprintf rather than written past the buffer.
    char line[128];
    // `skip` is tested before `send`, so a chunk with both set is shown as skipped. write_plan
    // picks its action in the same order; keep the two alike.
    std::snprintf(line, sizeof line, "  %-3d %-10s %-16s %s", chunk.index, hex32(chunk.info.id).c_str(),
                  printable_text(field_text(chunk.info.name)).c_str(),
                  chunk.skip ? "skip (unchanged, move)" : chunk.send ? "send" : "keep (move)");
    lines.emplace_back(line);
  }
  return lines;
}

void print_plan(std::FILE* out, const std::vector<PlannedChunk>& plan) {
  for (const std::string& line : plan_lines(plan)) std::fprintf(out, "%s\n", line.c_str());
}

void write_plan(JsonWriter& json, const std::vector<PlannedChunk>& plan) {
  json.Key("chunks").BeginArray();
  for (const PlannedChunk& chunk : plan) {
    json.BeginObject()
        .Field("index", std::uint64_t(chunk.index))
        .Field("id", hex32(chunk.info.id))
        .Field("name", field_text(chunk.info.name))
        .Field("action", chunk.skip ? "skip" : chunk.send ? "send" : "keep")
        .Field("span", std::uint64_t{chunk.span});
    // Depends on `send` alone, and not on the action written above. A kept chunk has no file range
    // in the output.
    if (chunk.send) json.Field("file_offset", std::uint64_t{chunk.file_offset}).Field("file_length", std::uint64_t{chunk.file_length});
    json.EndObject();
  }
  json.EndArray();
}

void print_refusals(const std::vector<std::string>& refusals) {
  for (const std::string& text : refusals) std::fprintf(stderr, "%s\n", normalise_line_ends(text).c_str());
}
