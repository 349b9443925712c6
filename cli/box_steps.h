#pragma once
// Steps that several commands share after a connect: what the box is, and
// what the file check makes of a firmware file.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/json_writer.h"
#include "cli/box_session.h"
#include "session/upgrade_plan.h"
#include "image/chunk.h"
#include "session/firmware_family.h"

// The members of a JSON document that say why the connect failed.
void write_connect_failure(JsonWriter& json, const RunResult& result);

// Version, flash size, chunk table and firmware family, as text.
void print_box_summary(std::FILE* out, BoxSession& box, const FirmwareFamily& family);
// The same as members of the JSON object being written.
void write_box_summary(JsonWriter& json, BoxSession& box, const FirmwareFamily& family);

struct FileCheckOutcome {
  bool accepted = false;
  std::vector<std::string> refusals;  // the check's own messages, or ours when it gave none
  std::vector<PlannedChunk> plan;     // filled when accepted
};

// The wizard offers a file only for a recognised firmware family; then the
// session's file check decides, as on the Select page.
FileCheckOutcome check_file_for_upgrade(BoxSession& box, const FirmwareFamily& family, const std::string& path);
// The same against a chain scanned from `path` once for several boxes.
FileCheckOutcome check_file_for_upgrade(BoxSession& box, const FirmwareFamily& family, const std::string& path,
                                        const FileChain& chain);

// Before anything connects: a firmware file that is missing, unreadable,
// empty, or no sound chunk chain (a folder, FIFO or device named as one too)
// is refused with the check's message and the reason; nothing when the file
// can go on to the check against the box.
// `scanned`, when given, receives the chain read for the decision.
std::optional<FileCheckOutcome> refusal_before_connect(const std::string& path, FileChain* scanned = nullptr);
// The same on standard error, ended by `refused_line` and the path; false
// when refused.
bool firmware_file_can_be_read(const std::string& path, const char* refused_line, FileChain* scanned = nullptr);

// One line per chunk, with its name: "send", "keep (move)" or "skip (unchanged, move)".
std::vector<std::string> plan_lines(const std::vector<PlannedChunk>& plan);
void print_plan(std::FILE* out, const std::vector<PlannedChunk>& plan);
void write_plan(JsonWriter& json, const std::vector<PlannedChunk>& plan);

// Prints refusals on standard error, line ends made plain.
void print_refusals(const std::vector<std::string>& refusals);
