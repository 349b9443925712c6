// stbupgrade dump OUT: the whole flash into a file, a device, a FIFO or
// standard output ("-"), by the session's rules for dump targets, for one box
// or several at once through the one run engine. Every target is checked
// before any port is opened.
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/box_report.h"
#include "cli/commands.h"
#include "cli/confirm.h"
#include "cli/job_output.h"
#include "cli/run_engine.h"
#include "cli/text_format.h"
#include "session/dump_output.h"
#include "session/session.h"
#include "session/verify.h"

namespace {

constexpr char kNoData[] = "the box sent no data; nothing was written.";

BoxJob dump_job(const std::vector<std::string>& outs, JobOutput& output, std::size_t box) {
  BoxJob job;
  job.mode = kModeDump;
  job.prepare = [&outs, &output, box](BoxSession& session, std::string&) {
    if (output.single()) output.Say(box, "Protocol version: " + protocol_version_text(session.protocol_version()));
    output.Say(box, "Flash size: " + format_bytes(session.chunks().flash_size));
    Session& s = session.session();
    const std::uint64_t bytes = session.chunks().flash_size;
    output.Notice(box, read_back_notice("Reading", bytes, static_cast<std::uint32_t>(s.line.baud),
                                     read_back_ms(session_line_timing(s), bytes)));
    s.ResetSelections();
    // The dump sequence writes the whole flash when slot 1 holds a path.
    s.selections[1].path = outs[box];
    return true;
  };
  job.finish = [&outs, &output, box](BoxSession& session, std::string& problem) {
    // The session counts a dump that announced no bytes as done, without a file.
    const std::uint64_t written = session.session().last_dump_size();
    if (written == 0) {
      problem = kNoData;
      return false;
    }
    const bool to_standard_output = check_dump_target(outs[box]).kind == DumpTargetKind::kStandardOutput;
    output.Say(box, "Dump Success! " + format_bytes(written) + " written to " +
                        (to_standard_output ? std::string("standard output") : outs[box]));
    return true;
  };
  return job;
}

// One box on a console: the single-box command's own words for a failure.
int report_single(const RunResult& result) {
  if (result.outcome == RunOutcome::Succeeded) return kExitOk;
  if (!result.problem.empty()) {
    std::fprintf(stderr, "Dump Error: %s\n", result.problem.c_str());
    return kExitFailure;
  }
  return report_unsuccessful_run(result.run == RunKind::kConnect ? "Connect" : "Dump", result);
}

}  // namespace

std::string dump_output_for(const std::string& out, const std::string& port) {
  const std::size_t slash = out.find_last_of('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = out.find_last_of('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string::npos || dot <= name_start) dot = out.size();
  return out.substr(0, dot) + "-" + port_base_name(port) + out.substr(dot);
}

int run_dump(const DumpOptions& options) {
  const std::vector<std::string> ports = ports_of(options.line, options.ports);
  const bool several = ports.size() > 1;
  const bool to_standard_output = check_dump_target(options.out).kind == DumpTargetKind::kStandardOutput;
  // Standard output holds one dump and nothing else.
  if (to_standard_output && (several || options.json)) {
    std::fprintf(stderr, "dump: standard output cannot take %s.\n",
                 several ? "the dumps of several boxes" : "both the dump and the JSON events");
    return kExitUsage;
  }
  std::vector<std::string> outs;
  std::set<std::string> seen;
  for (const std::string& port : ports) {
    const std::string out = several ? dump_output_for(options.out, port) : options.out;
    const DumpTarget target = check_dump_target(out);
    if (!target.ok()) {
      std::fprintf(stderr, "Dump Error: %s\n", target.problem.c_str());
      return kExitFailure;
    }
    if (!seen.insert(out).second) {
      std::fprintf(stderr, "dump: two ports would write the same file %s.\n", out.c_str());
      return kExitUsage;
    }
    outs.push_back(out);
  }
  if (const auto stop = stop_before_replacing(outs, options.force)) return *stop;
  ReportFile report;
  if (!open_report(report, options.report, "Dump")) return kExitFailure;
  const std::optional<OpenedBoxes> boxes = open_boxes(options.line, ports);
  if (!boxes) return kExitFailure;
  // The command's own texts go to standard error when standard output carries the dump or JSON.
  JobOutput output(options.json, options.json || to_standard_output ? stderr : stdout, boxes->names);
  JobRun run = boxes->Job();
  run.job_for = [&](std::size_t box) { return dump_job(outs, output, box); };
  BoxReporter reporter(report, "dump", std::nullopt);
  const std::unique_ptr<BoxView> view = reporter.Wrap(output.view(), run.boxes, outs);
  const std::vector<RunResult> results = run_job(run, *view);
  int code = kExitOk;
  if (output.single()) {
    code = report_single(results.front());
  } else {
    print_box_summary_table(output.text(), results);
    code = exit_code_for_boxes(results);
  }
  // A box whose record is missing has no proof of what was done to it.
  return code == kExitOk && !reporter.all_written() ? kExitFailure : code;
}
