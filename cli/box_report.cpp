/*
 * Turns the end of a box's run into a JSON record and appends it to a report file. A ReportingView
 * wraps the command's own view, passes each call on and, when a box ends, calls
 * BoxReporter::Record, which gathers session, plan and result into a BoxRecord for
 * box_record_json. The host name, the firmware's fingerprint and the list of serial ports are
 * shared by the records of one reporter. The report must be opened before the boxes end, since
 * Record writes nothing without an open file, and a plan must be handed to KeepPlan before its box
 * ends to appear in the record.
 */
#include "cli/box_report.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>

#include "cli/box_session.h"
#include "cli/json_writer.h"
#include "cli/report_platform.h"
#include "cli/text_format.h"

namespace {

// Files are hashed in blocks of 65536 bytes, so memory use does not grow with the size of the
// file.
constexpr std::size_t kHashReadSize = 1 << 16;
constexpr int kDurationDigits = 3;

// Writes the high half of each byte first, so 0x3F becomes "3f".
std::string hex_of(const Sha256::Value& value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : value) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// The same device under another name (a symbolic link such as /dev/serial/by-id/...).
bool same_device(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Resolves symbolic links on both sides before comparing. A path that cannot be resolved, such
  // as a device that has gone, counts as different instead of throwing.
  std::error_code error;
  const std::filesystem::path left = std::filesystem::canonical(a, error);
  if (error) return false;
  const std::filesystem::path right = std::filesystem::canonical(b, error);
  return !error && left == right;
}

// Keeps the key in the record even when the value is not known, so readers find null there and not
// an empty string.
void write_text_or_null(JsonWriter& json, std::string_view key, const std::string& text) {
  json.Key(key);
  if (text.empty()) {
    json.Null();
  } else {
    json.String(text);
  }
}

void write_box(JsonWriter& json, const BoxRecord& record) {
  json.Key("box");
  if (!record.connected) {
    json.Null();
    return;
  }
  json.BeginObject()
      .Field("protocol", protocol_version_text(record.protocol_version))
      .Field("flash_size", std::uint64_t{record.chunks.flash_size});
  json.Key("chunks").BeginArray();
  // The loop is bounded by the reported count and also by the capacity of the array, so a larger
  // count cannot lead past its end.
  for (std::uint32_t i = 0; i < record.chunks.count && i < kChunkListCapacity; ++i) {
    const ChunkInfo& chunk = record.chunks.chunks[i];
    json.BeginObject()
        .Field("id", hex32(chunk.id))
        .Field("name", chunk_text(chunk.name))
        .Field("version", chunk_text(chunk.version))
        .Field("crc", hex32(chunk.crc))
        .EndObject();
  }
  json.EndArray().EndObject();
}

// Gives null for an index that names no chunk in the record. Negative values are ruled out before
// the cast, which would turn -1 into a huge number.
const ChunkInfo* chunk_at(const BoxRecord& record, int index) {
  if (index < 0 || static_cast<std::uint32_t>(index) >= record.chunks.count || index >= kChunkListCapacity) {
    return nullptr;
  }
  return &record.chunks.chunks[index];
}

// A negative index is written as 0. Empty id and name show that the index matched no chunk of the
// box.
void write_chunk_names(JsonWriter& json, const BoxRecord& record, int index) {
  const ChunkInfo* chunk = chunk_at(record, index);
  json.Field("index", std::uint64_t(index < 0 ? 0 : index));
  json.Field("id", chunk ? hex32(chunk->id) : std::string());
  json.Field("name", chunk ? chunk_text(chunk->name) : std::string());
}

// Every chunk of the plan with what it was to get, the bytes sent of it, and
// whether the work got to it.
void write_planned(JsonWriter& json, const BoxRecord& record) {
  const RunResult& result = record.result;
  json.Key("chunks").BeginArray();
  for (const PlannedChunk& chunk : record.plan) {
    // A chunk may have several actions, and their bytes add up: 4096 and 1024 are reported as
    // 5120. One action is enough to count the chunk as reached.
    std::uint64_t bytes = 0;
    bool reached = result.outcome == RunOutcome::Succeeded;  // a finished upgrade saw to every chunk
    for (const ChunkAction& action : result.chunk_actions) {
      if (action.chunk != chunk.index) continue;
      bytes += action.bytes;
      reached = true;
    }
    // Skip wins over send when both are set; a chunk with neither is reported as "keep".
    const char* action = chunk.skip ? "skip" : chunk.send ? "send" : "keep";
    json.BeginObject();
    write_chunk_names(json, record, chunk.index);
    json.Field("action", action).Field("bytes", bytes).Field("reached", reached).EndObject();
  }
  json.EndArray();
}

// Without a plan the record lists the actions themselves, one entry for each and not summed by
// chunk. They are all marked as reached, since an action exists only for work that was begun.
void write_actions(JsonWriter& json, const BoxRecord& record) {
  if (!record.plan.empty()) return write_planned(json, record);
  json.Key("chunks").BeginArray();
  for (const ChunkAction& action : record.result.chunk_actions) {
    json.BeginObject();
    write_chunk_names(json, record, action.chunk);
    json.Field("action", chunk_action_name(action.step)).Field("bytes", action.bytes).Field("reached", true).EndObject();
  }
  json.EndArray();
}

void write_verdicts(JsonWriter& json, const BoxRecord& record) {
  json.Key("verdicts").BeginArray();
  for (const VerifyEvent& verdict : record.result.verdicts) {
    json.BeginObject();
    write_chunk_names(json, record, verdict.chunk);
    json.Field("verdict", chunk_verdict_name(verdict.verdict));
    // The offset is written only for a chunk that differs; for other verdicts the key is left out.
    if (verdict.verdict == ChunkVerdict::kDiffers) json.Field("first_difference", std::uint64_t{verdict.first_difference});
    json.EndObject();
  }
  json.EndArray();
}

void write_result(JsonWriter& json, const RunResult& result) {
  json.Key("result").BeginObject().Field("outcome", run_outcome_name(result.outcome));
  json.Key("code");
  // Null keeps a run without a code apart from one whose code is 0.
  if (result.code) {
    json.Number(static_cast<std::uint32_t>(*result.code));
  } else {
    json.Null();
  }
  // The result text when the box's run gave one, else the command's own reason.
  std::string text = result.result_text;
  if (text.empty()) text = result.problem;
  json.Field("text", text).Field("step", session_step_name(result.step)).EndObject();
}

}  // namespace

std::string iso8601_utc(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  // floor rounds down before 1970 too, so the milliseconds stay within 0 to 999: -0.25 s becomes
  // second -1 and 750 ms, where a plain cast would give second 0 and -250 ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
  std::tm calendar{};
  if (!report_utc_calendar(static_cast<std::time_t>(seconds.count()), calendar)) return "";
  // The usual text has 24 characters. The buffer would also hold seven integers of 11 characters
  // each with their separators, so snprintf does not cut the text.
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", calendar.tm_year + 1900, calendar.tm_mon + 1,
                calendar.tm_mday, calendar.tm_hour, calendar.tm_min, calendar.tm_sec, static_cast<int>(millis));
  return text;
}

std::optional<std::string> file_sha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 digest;
  std::vector<char> block(kHashReadSize);
  // The last read usually comes up short and sets the stream's fail state, yet gcount still tells
  // how much arrived: 70000 bytes are hashed as 65536 and then 4464.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = in.gcount();
    if (got > 0 && !digest.Update(block.data(), static_cast<std::size_t>(got))) return std::nullopt;
  }
  // Reaching the end of the file is the normal way out of the loop; only bad() marks a read error,
  // after which the digest would cover just part of the file.
  if (in.bad()) return std::nullopt;
  const std::optional<Sha256::Value> value = digest.Finish();
  if (!value) return std::nullopt;
  return hex_of(*value);
}

// Returns an empty string when the digest fails, where file_sha256 returns no value.
std::string bytes_sha256(const std::uint8_t* bytes, std::size_t size) {
  Sha256 digest;
  if (!digest.Update(bytes, size)) return "";
  const std::optional<Sha256::Value> value = digest.Finish();
  return value ? hex_of(*value) : "";
}

std::string adapter_serial(const std::string& device, const std::vector<SerialPortInfo>& present) {
  if (device.empty()) return "";
  for (const SerialPortInfo& port : present) {
    // Only ports with USB ids are considered, and the device may be given under a link name. With
    // no match the result is empty and the record shows null.
    if (port.usb_ids && same_device(device, port.path)) return port.serial_number;
  }
  return "";
}

std::string host_name() { return report_host_name(); }

std::string box_record_json(const BoxRecord& record) {
  const RunResult& result = record.result;
  JsonWriter json;
  json.BeginObject().Field("version", kReportVersion).Field("command", record.command);
  json.Field("time_start", iso8601_utc(result.started_at)).Field("time_end", iso8601_utc(result.ended_at));
  json.Key("duration_s").Decimal(result.seconds, kDurationDigits);
  json.Field("host", record.host).Field("port", record.port);
  write_text_or_null(json, "device", record.device);
  write_text_or_null(json, "usb_serial", record.usb_serial);
  json.Key("firmware");
  if (record.firmware) {
    json.BeginObject()
        .Field("path", record.firmware->path)
        .Field("size", record.firmware->size)
        .Field("sha256", record.firmware->sha256)
        .EndObject();
  } else {
    json.Null();
  }
  // Unlike the device or the firmware, the output key is left out altogether when the command
  // wrote no file.
  if (!record.output.empty()) {
    json.Key("output").BeginObject().Field("path", record.output).Field("size", record.output_size).EndObject();
  }
  write_box(json, record);
  write_actions(json, record);
  json.Field("bytes_sent", result.bytes_sent);
  write_verdicts(json, record);
  json.Key("verified");
  // Null means that the run gave no answer on verification, which is not the same as false.
  if (result.verified) {
    json.Bool(*result.verified);
  } else {
    json.Null();
  }
  write_result(json, result);
  json.EndObject();
  return json.text();
}

// Owns the file descriptor and closes it when destroyed; -1 means there is none to close.
struct ReportFile::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) report_close(fd);
  }
};

// Constructor and destructor are defined here, after Handle is complete, because std::unique_ptr
// needs the whole type to delete it.
ReportFile::ReportFile() = default;
ReportFile::~ReportFile() = default;

bool ReportFile::Open(const std::string& path, std::string& problem) {
  // The new handle is kept aside until the open has worked, so a failed call leaves a report that
  // is already open as it was.
  auto handle = std::make_unique<Handle>();
  handle->fd = report_open_append(path, problem);
  if (handle->fd < 0) return false;
  handle_ = std::move(handle);
  return true;
}

bool ReportFile::is_open() const { return handle_ != nullptr; }

bool ReportFile::Append(const std::string& line) {
  if (!handle_) return false;
  // The record and its newline are handed over in one write, so that each record ends its own
  // line.
  return report_write_synced(handle_->fd, line + "\n");
}

BoxReporter::BoxReporter(ReportFile& file, std::string command, std::optional<ReportFirmware> firmware)
    : file_(file), command_(std::move(command)), firmware_(std::move(firmware)), host_(host_name()) {}

void BoxReporter::KeepPlan(std::size_t index, std::vector<PlannedChunk> plan) {
  // Boxes below the index that have no plan yet get an empty one, which write_actions treats as no
  // plan: a first call with index 3 makes four entries.
  if (plans_.size() <= index) plans_.resize(index + 1);
  plans_[index] = std::move(plan);
}

bool BoxReporter::Record(BoxSession& box, const RunResult& result, const std::string& output,
                         std::uint64_t output_size, std::size_t index) {
  // Without an open report there is nothing to write, and that counts as success, so callers need
  // not ask whether a report was wanted.
  if (!file_.is_open()) return true;
  BoxRecord record;
  record.command = command_;
  record.host = host_;
  record.port = result.port;
  const Session& session = box.session();
  // The device noted for the run takes precedence; the line's own device is used only when there
  // is none.
  record.device = !session.run_device.empty() ? session.run_device : session.line.device;
  // The ports are listed once, at the first record, and the list is used again for later ones. An
  // adapter that appears afterwards is therefore not found in it.
  if (!ports_listed_) {
    present_ = list_serial_ports();
    ports_listed_ = true;
  }
  record.usb_serial = adapter_serial(record.device, present_);
  record.firmware = firmware_;
  record.output = output;
  record.output_size = output_size;
  // Protocol version 0 stands for a box that was never connected, and its box entry becomes null.
  record.connected = box.protocol_version() != 0;
  record.protocol_version = box.protocol_version();
  record.chunks = box.chunks();
  if (index < plans_.size()) record.plan = plans_[index];
  record.result = result;
  if (file_.Append(box_record_json(record))) return true;
  std::fprintf(stderr, "Report Error: the record of %s could not be written.\n", result.port.c_str());
  // Stays false once a record is lost, even if later records are written.
  all_written_ = false;
  return false;
}

namespace {

// Holds references and plain pointers only, so the reporter, the inner view and the sessions must
// outlive it. The box index is the same for the sessions, the outputs and the kept plans.
class ReportingView : public BoxView {
 public:
  ReportingView(BoxReporter& reporter, BoxView& inner, std::vector<BoxSession*> boxes, std::vector<std::string> outputs)
      : reporter_(reporter), inner_(inner), boxes_(std::move(boxes)), outputs_(std::move(outputs)) {}

  void Event(std::size_t box, const SessionEvent& event) override { inner_.Event(box, event); }
  void Note(std::size_t box, std::string_view text) override { inner_.Note(box, text); }
  void Ended(std::size_t box, const RunResult& result) override {
    // The inner view hears of the end first, so the record is written after the command's own view
    // has handled it. A box without a session is passed on but not recorded.
    inner_.Ended(box, result);
    if (box >= boxes_.size()) return;
    // The list of outputs may be shorter than the list of boxes; a box beyond it has no output,
    // and its size is then 0.
    const std::string output = box < outputs_.size() ? outputs_[box] : std::string();
    const std::uint64_t size = output.empty() ? 0 : boxes_[box]->session().last_dump_size();
    reporter_.Record(*boxes_[box], result, output, size, box);
  }
  void Tick() override { inner_.Tick(); }
  void Pause() override { inner_.Pause(); }

 private:
  BoxReporter& reporter_;
  BoxView& inner_;
  std::vector<BoxSession*> boxes_;
  std::vector<std::string> outputs_;
};

}  // namespace

std::unique_ptr<BoxView> BoxReporter::Wrap(BoxView& inner, std::vector<BoxSession*> boxes,
                                           std::vector<std::string> outputs) {
  return std::make_unique<ReportingView>(*this, inner, std::move(boxes), std::move(outputs));
}

bool open_report(ReportFile& file, const std::string& path, const char* what) {
  // An empty path means that no report was asked for: the file stays closed and Record later does
  // nothing.
  if (path.empty()) return true;
  std::string problem;
  if (file.Open(path, problem)) return true;
  std::fprintf(stderr, "%s Error: the report %s cannot be written: %s.\n", what, path.c_str(), problem.c_str());
  return false;
}

std::optional<ReportFirmware> report_firmware(const std::string& path) {
  ReportFirmware firmware;
  firmware.path = path;
  std::error_code error;
  firmware.size = std::filesystem::file_size(path, error);
  const std::optional<std::string> sha = file_sha256(path);
  // Size and hash must both have been read; otherwise no fingerprint is given at all, not even in
  // part.
  if (error || !sha) {
    std::fprintf(stderr, "Report Error: the firmware file %s cannot be read for its fingerprint.\n", path.c_str());
    return std::nullopt;
  }
  firmware.sha256 = *sha;
  return firmware;
}
