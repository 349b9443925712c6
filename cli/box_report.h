#pragma once
// --report FILE: one JSON object per box per run appended to a file (JSON
// Lines), the line's record of what was done to which box with which
// firmware. Each record is one write followed by a flush to the disk, on a
// file opened for appending: records of boxes that end together, or of two
// commands at once, never interleave, and a crash loses at most the record
// being written. The schema is docs/report.md.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/run_engine.h"
#include "cli/run_result.h"
#include "image/chunk.h"
#include "link/port_discovery.h"
#include "session/upgrade_plan.h"

// The schema's version; it changes when a member changes meaning or goes away.
constexpr std::uint64_t kReportVersion = 1;

// The firmware file a run used, as a fingerprint.
struct ReportFirmware {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
};

// What a record says about one box's run.
struct BoxRecord {
  std::string command;  // "upgrade", "verify", "dump"
  std::string host;
  std::string port;        // as given
  std::string device;      // the device opened; empty when none was
  std::string usb_serial;  // the adapter's serial number; empty when unknown
  std::optional<ReportFirmware> firmware;
  std::string output;  // dump: where the flash went
  std::uint64_t output_size = 0;
  bool connected = false;  // the box's layout below was read
  std::uint32_t protocol_version = 0;
  ChunkList chunks{};  // as read at the connect, before anything was written
  // The upgrade's plan for every chunk; empty: the chunks the work reached alone.
  std::vector<PlannedChunk> plan;
  RunResult result;
};

// The record as one line of JSON, without its line end.
std::string box_record_json(const BoxRecord& record);

// "2026-12-18T03:30:00.125Z".
std::string iso8601_utc(std::chrono::system_clock::time_point when);

// SHA-256 of a file's bytes as lowercase hex; nothing when it cannot be read.
std::optional<std::string> file_sha256(const std::string& path);
// The same for bytes in memory.
std::string bytes_sha256(const std::uint8_t* bytes, std::size_t size);

// The serial number of the USB adapter that `device` is, among `present`;
// empty when it is none of them or has no serial number.
std::string adapter_serial(const std::string& device, const std::vector<SerialPortInfo>& present);

// This machine's name; empty when the system does not tell it.
std::string host_name();

// The report file, open for appending from before the first box connects.
class ReportFile {
 public:
  ReportFile();
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Opens (creating it when missing) for appending; false with the reason
  // in `problem`.
  bool Open(const std::string& path, std::string& problem);
  bool is_open() const;
  // One record: a single write of the line and its line end, then a flush
  // to the disk. False when the record could not be written whole.
  bool Append(const std::string& line);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// Collects what the records of a command need and writes one per box as its
// job ends. The view it wraps shows the events as before.
class BoxReporter {
 public:
  // `file` may be closed: then nothing is written.
  BoxReporter(ReportFile& file, std::string command, std::optional<ReportFirmware> firmware);

  // The record of a box whose job just ended. False when it could not be
  // written (the reason is on standard error).
  bool Record(BoxSession& box, const RunResult& result, const std::string& output = std::string(),
              std::uint64_t output_size = 0, std::size_t index = 0);
  // The plan the upgrade showed for box `index` (main thread, before its work).
  void KeepPlan(std::size_t index, std::vector<PlannedChunk> plan);

  // A view that writes each box's record when its job ends, then passes on.
  std::unique_ptr<BoxView> Wrap(BoxView& inner, std::vector<BoxSession*> boxes,
                                std::vector<std::string> outputs = {});

  bool active() const { return file_.is_open(); }
  bool all_written() const { return all_written_; }

 private:
  ReportFile& file_;
  std::string command_;
  std::optional<ReportFirmware> firmware_;
  std::string host_;
  std::vector<SerialPortInfo> present_;
  bool ports_listed_ = false;
  std::vector<std::vector<PlannedChunk>> plans_;
  bool all_written_ = true;
};

// Opens --report's file before anything connects; prints "<What> Error:
// ..." on standard error and gives false when it cannot be written. Without
// a path nothing is opened and the answer is true.
bool open_report(ReportFile& file, const std::string& path, const char* what);

// The firmware file's fingerprint for the records; nothing (after a line on
// standard error) when it cannot be read.
std::optional<ReportFirmware> report_firmware(const std::string& path);
