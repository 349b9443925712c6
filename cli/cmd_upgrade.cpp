// stbupgrade upgrade: connect, check the file, confirm, send or move each
// chunk, burn, reboot; the wizard's road on the command line, for one box or
// several at once through the one run engine.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/box_report.h"
#include "cli/box_steps.h"
#include "cli/commands.h"
#include "cli/confirm.h"
#include "cli/interrupt.h"
#include "cli/job_output.h"
#include "cli/run_engine.h"
#include "cli/session_driver.h"
#include "cli/text_format.h"
#include "cli/verify_report.h"
#include "session/session.h"
#include "session/verify.h"

namespace {

// The read-back's report after the burn.
void print_read_back(std::FILE* out, const ChunkList& chunks, const RunResult& work) {
  if (!work.verdicts.empty()) {
    std::fprintf(out, "Read back:\n");
    print_verdicts(out, chunks, work.verdicts);
  }
  if (work.outcome == RunOutcome::Succeeded) std::fprintf(out, "Verified: every sent chunk matches the file.\n");
  std::fflush(out);
}

// A read-back that did not confirm the flash: which chunks, and where the box is now.
void explain_failed_read_back(const ChunkList& chunks, const std::vector<VerifyEvent>& verdicts) {
  const std::string differing = differing_chunk_names(chunks, verdicts);
  if (!differing.empty()) std::fprintf(stderr, "Chunks that differ: %s.\n", differing.c_str());
  std::fprintf(stderr, "The box was left in its bootloader, not rebooted: flash it again.\n");
}

void say_read_back_time(JobOutput& output, std::size_t box, const Session& session) {
  const std::uint64_t bytes = read_back_bytes(session);
  output.Notice(box, read_back_notice("Reading back", bytes, static_cast<std::uint32_t>(session.line.baud),
                                   read_back_ms(session_line_timing(session), bytes)));
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : " ") + normalise_line_ends(line);
  return text;
}

// The upgrade's job on each box: the layout checked against the one reading
// of the file, the plan shown, the read-back asked for.
BoxJob upgrade_job(const UpgradeOptions& options, const FileChain& chain, JobOutput& output, std::size_t box,
                   BoxReporter* reporter) {
  BoxJob job;
  job.mode = kModeUpgrade;
  job.prepare = [&options, &chain, &output, box, reporter](BoxSession& session, std::string& problem) {
    const FirmwareFamily family = detect_firmware_family(session.chunks());
    // Before the check, whose plan shows the chunks that are skipped.
    session.session().skip_unchanged = options.skip_unchanged;
    output.Say(box, "Protocol version: " + protocol_version_text(session.protocol_version()));
    if (output.single() && !family.row_label.empty()) output.Say(box, "Firmware: " + family.row_label);
    const FileCheckOutcome check = check_file_for_upgrade(session, family, options.file, chain);
    if (!check.accepted) {
      if (output.single()) print_refusals(check.refusals);
      problem = "file refused: " + joined(check.refusals);
      return false;
    }
    output.Say(box, "File accepted: " + options.file);
    for (const std::string& line : plan_lines(check.plan)) output.Say(box, line);
    if (reporter != nullptr) reporter->KeepPlan(box, check.plan);
    session.session().verify_after_burn = options.verify;
    if (options.verify) say_read_back_time(output, box, session.session());
    return true;
  };
  return job;
}

std::function<Confirmation()> confirmation(const UpgradeOptions& options, bool say_answer) {
  if (options.yes) return {};
  return [say_answer] {
    switch (ask_to_proceed()) {
      case Answer::Yes:
        return Confirmation::Yes;
      case Answer::No:
        if (say_answer) std::fprintf(stderr, "Upgrade not started.\n");
        return Confirmation::No;
      case Answer::Interrupted:
        break;
    }
    if (say_answer) std::fprintf(stderr, "Upgrade cancelled.\n");
    return Confirmation::Interrupted;
  };
}

// One box on a console: the single-box command's own words for its end.
int report_single(const UpgradeOptions& options, const ChunkList& chunks, const RunResult& result, std::FILE* text) {
  switch (result.outcome) {
    case RunOutcome::Refused:
      std::fprintf(stderr, "Upgrade Error: file refused: %s\n", options.file.c_str());
      return kExitFailure;
    case RunOutcome::NotStarted:
      std::fprintf(stderr, "Upgrade not started.\n");
      return kExitFailure;
    default:
      break;
  }
  if (result.run == RunKind::kConnect) {
    // Stopped between the connect and the work: nothing was sent.
    if (result.outcome == RunOutcome::Succeeded || result.outcome == RunOutcome::Cancelled) {
      if (result.outcome == RunOutcome::Cancelled && result.code && *result.code != kOk) {
        return report_unsuccessful_run("Connect", result);
      }
      std::fprintf(stderr, "Upgrade cancelled.\n");
      return kExitCancelled;
    }
    return report_unsuccessful_run("Connect", result);
  }
  if (options.verify) print_read_back(text, chunks, result);
  if (result.outcome != RunOutcome::Succeeded) {
    const int code = report_unsuccessful_run("Upgrade", result);
    if (options.verify && result.step == SessionStep::kVerify) explain_failed_read_back(chunks, result.verdicts);
    return code;
  }
  if (result.cancel_came_too_late) {
    std::fprintf(stderr, "The cancel came after the last step that can stop: the upgrade ran to its end.\n");
  }
  std::fprintf(text, "Upgrade Success!\n");
  std::fflush(text);
  return kExitOk;
}

// `driver`, when given, keeps the result as its last; `reporter`, when
// given, writes each box's record as its job ends.
int run_upgrade_on(JobRun run, const UpgradeOptions& options, const FileChain& chain, JobOutput& output,
                   SessionDriver* driver = nullptr, BoxReporter* reporter = nullptr) {
  run.job_for = [&](std::size_t box) { return upgrade_job(options, chain, output, box, reporter); };
  run.confirm = confirmation(options, !output.single());
  std::unique_ptr<BoxView> reporting;
  if (reporter != nullptr) reporting = reporter->Wrap(output.view(), run.boxes);
  const std::vector<RunResult> results = run_job(run, reporting ? *reporting : output.view());
  if (driver != nullptr) driver->Keep(results.front());
  if (output.single()) return report_single(options, run.boxes.front()->chunks(), results.front(), output.text());
  print_box_summary_table(output.text(), results);
  return exit_code_for_boxes(results);
}

}  // namespace

int run_upgrade(const UpgradeOptions& options) {
  // Decided before anything is done: without a terminal nobody can confirm.
  if (!options.yes && !stdin_is_terminal()) {
    std::fprintf(stderr,
                 "upgrade: standard input is not a terminal, so the upgrade cannot be confirmed; "
                 "pass --yes to run without confirmation.\n");
    return kExitUsage;
  }
  // The file is read and its chain checked once, before any port opens.
  FileChain chain;
  if (!firmware_file_can_be_read(options.file, "Upgrade Error: file refused: ", &chain)) return kExitFailure;
  // A record that cannot be kept stops the run before any box is touched.
  ReportFile report;
  if (!open_report(report, options.report, "Upgrade")) return kExitFailure;
  std::optional<ReportFirmware> firmware;
  if (report.is_open() && !(firmware = report_firmware(options.file))) return kExitFailure;
  const std::optional<OpenedBoxes> boxes = open_boxes(options.line, ports_of(options.line, options.ports));
  if (!boxes) return kExitFailure;
  JobOutput output(options.json, options.json ? stderr : stdout, boxes->names);
  BoxReporter reporter(report, "upgrade", firmware);
  const int code = run_upgrade_on(boxes->Job(), options, chain, output, nullptr, report.is_open() ? &reporter : nullptr);
  // A box whose record is missing has no proof of what was done to it.
  return code == kExitOk && !reporter.all_written() ? kExitFailure : code;
}

int run_upgrade_with(SessionDriver& driver, const UpgradeOptions& options) {
  FileChain chain;
  if (!firmware_file_can_be_read(options.file, "Upgrade Error: file refused: ", &chain)) return kExitFailure;
  JobRun run;
  run.boxes = {&driver.box()};
  run.names = {box_name(options.line.port, driver.session().line)};
  JobOutput output(stdout, driver.console(), run.names.front());
  return run_upgrade_on(std::move(run), options, chain, output, &driver);
}
