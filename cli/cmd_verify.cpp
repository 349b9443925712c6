// stbupgrade verify: connect, check the file, then read back each chunk an
// upgrade with it would send and compare it with the file.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/box_report.h"
#include "cli/box_steps.h"
#include "cli/commands.h"
#include "cli/session_driver.h"
#include "cli/text_format.h"
#include "cli/verify_report.h"
#include "session/firmware_family.h"
#include "session/verify.h"

namespace {

constexpr char kWhat[] = "Verify";

struct VerifyRun {
  bool connected = false;
  FirmwareFamily family;
  FileCheckOutcome check;
  RunResult result;  // the connect's when it failed, else the read-back's
  std::vector<VerifyEvent> verdicts;
  std::string read_back;  // how long the read-back takes, said before it starts
};

bool succeeded(const RunResult& result) { return result.outcome == RunOutcome::Succeeded; }

// The connect, the file check as the upgrade's, and the read-back: one job.
VerifyRun run_steps(SessionDriver& driver, const std::string& file) {
  VerifyRun run;
  BoxJob job;
  job.mode = kModeVerify;
  // The callback holds references to run and file, so it must not be called after run_steps
  // returns. Its second parameter, the problem text, stays unused because the refusals are kept in
  // run.check for the reports.
  job.prepare = [&run, &file](BoxSession& box, std::string&) {
    // Being called at all is the proof of the connect; nothing else sets this flag.
    run.connected = true;
    run.family = detect_firmware_family(box.chunks());
    run.check = check_file_for_upgrade(box, run.family, file);
    if (run.check.accepted) {
      const Session& session = box.session();
      const std::uint64_t bytes = read_back_bytes(session);
      run.read_back = read_back_notice("Reading back", bytes, static_cast<std::uint32_t>(session.line.baud),
                                       read_back_ms(session_line_timing(session), bytes));
      std::fprintf(stderr, "%s\n", run.read_back.c_str());
      // A null argument flushes all output streams, so the notice and anything written earlier are
      // out before the read-back starts.
      std::fflush(nullptr);
    }
    return run.check.accepted;
  };
  run.result = driver.Run(job);
  run.verdicts = run.result.verdicts;
  return run;
}

// Writes one object whose keys depend on how far the run got. A failed connect gives the file,
// "accepted" false and the connect's failure; a refused file adds no "verified" key; an accepted
// one gets "verified" and the verdicts, with the error details only when the read-back did not
// succeed.
void write_json(const VerifyOptions& options, SessionDriver& driver, const VerifyRun& run) {
  JsonWriter json;
  json.BeginObject().Field("file", options.file);
  if (!run.connected) {
    json.Field("accepted", false);
    write_connect_failure(json, run.result);
    json.EndObject();
    std::printf("%s\n", json.text().c_str());
    return;
  }
  json.Field("connected", true).Field("accepted", run.check.accepted);
  json.Key("refusals").BeginArray();
  for (const std::string& text : run.check.refusals) json.String(normalise_line_ends(text));
  json.EndArray();
  json.Field("protocol_version", protocol_version_text(driver.protocol_version()));
  json.Field("family", run.family.row_label);
  if (run.check.accepted) {
    json.Field("verified", succeeded(run.result));
    if (!succeeded(run.result)) {
      json.Field("error", run.result.result_text);
      // Narrowing to 32 bits first keeps a negative code from being sign-extended to 64: -1 is
      // written as 4294967295.
      if (run.result.code) json.Field("code", std::uint64_t(static_cast<std::uint32_t>(*run.result.code)));
      json.Field("cancelled", run.result.outcome == RunOutcome::Cancelled);
    }
    write_verdicts(json, driver.chunks(), run.verdicts);
  }
  json.EndObject();
  std::printf("%s\n", json.text().c_str());
}

// Prints only the stages that were reached and says nothing of a failure, which report_failure
// puts on standard error.
void print_text(const VerifyOptions& options, SessionDriver& driver, const VerifyRun& run) {
  if (!run.connected) return;
  std::printf("Protocol version: %s\n", protocol_version_text(driver.protocol_version()).c_str());
  if (!run.family.row_label.empty()) std::printf("Firmware: %s\n", run.family.row_label.c_str());
  if (!run.check.accepted) return;
  std::printf("File accepted: %s\n", options.file.c_str());
  // Verdicts are shown even if the run did not succeed, so the chunks compared before a stop or a
  // mismatch are still listed.
  if (!run.verdicts.empty()) {
    std::printf("Read back:\n");
    print_verdicts(stdout, driver.chunks(), run.verdicts);
  }
  if (succeeded(run.result)) std::printf("Verify Success: every sent chunk matches the file.\n");
}

// The failure on standard error, with the differing chunks named; the exit code.
int report_failure(const VerifyOptions& options, SessionDriver& driver, const VerifyRun& run) {
  // The tests follow the order of the run: check is filled only after a connect, and the result
  // speaks of the read-back only once the file was accepted.
  if (!run.connected) return report_unsuccessful_run("Connect", run.result);
  if (!run.check.accepted) {
    print_refusals(run.check.refusals);
    std::fprintf(stderr, "%s Error: file refused: %s\n", kWhat, options.file.c_str());
    return kExitFailure;
  }
  std::string text = unsuccessful_run_text(kWhat, run.result);
  const std::string differing = differing_chunk_names(driver.chunks(), run.verdicts);
  if (!differing.empty()) text += " Chunks that differ: " + differing + ".";
  std::fprintf(stderr, "%s\n", text.c_str());
  // The code follows from the outcome here, while a refused file has a fixed one.
  return exit_code_for(run.result);
}

}  // namespace

int run_verify(const VerifyOptions& options) {
  // The file and the report are dealt with before the port opens, so a failure in either ends the
  // command without a connect.
  if (!firmware_file_can_be_read(options.file, "Verify Error: file refused: ")) return kExitFailure;
  ReportFile report;
  if (!open_report(report, options.report, kWhat)) return kExitFailure;
  std::optional<ReportFirmware> firmware;
  // The assignment inside the condition is intended: the firmware's details are gathered only when
  // a report is open, and an empty result stops the command.
  if (report.is_open() && !(firmware = report_firmware(options.file))) return kExitFailure;
  // The worker's log and progress go to standard error, beside the results on standard output.
  Console console(stderr, stream_is_terminal(stderr));
  SessionDriver driver(console);
  if (!driver.Open(options.line)) return kExitFailure;
  const VerifyRun run = run_steps(driver, options.file);
  BoxReporter reporter(report, "verify", firmware);
  // The record is made for failed runs as well, and before the results are printed. If it cannot
  // be kept, the command ends here with a failure, whatever the read-back found.
  if (!reporter.Record(driver.box(), run.result)) return kExitFailure;
  if (options.json) {
    write_json(options, driver, run);
  } else {
    print_text(options, driver, run);
  }
  if (run.check.accepted && succeeded(run.result)) return kExitOk;
  return report_failure(options, driver, run);
}
