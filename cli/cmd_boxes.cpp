// upgrade and dump on several boxes at once, or on one with JSON Lines
// events: one session per port, a line per box, a summary table at the end.
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/box_steps.h"
#include "cli/box_views.h"
#include "cli/commands.h"
#include "cli/confirm.h"
#include "cli/console.h"
#include "cli/multi_box.h"
#include "cli/session_driver.h"
#include "cli/text_format.h"
#include "session/dump_output.h"
#include "session/session.h"

namespace {

// The ports as given; none given: the one the settings file names.
std::vector<std::string> ports_of(const LineOptions& line, const std::vector<std::string>& ports) {
  if (!ports.empty()) return ports;
  return {line.port};
}

// Where the command's own texts go: standard error when standard output
// carries the JSON Lines or the dump.
struct Output {
  std::FILE* text = stdout;
  std::unique_ptr<BoxView> view;
  JsonLinesView* json = nullptr;
};

Output make_output(bool json, std::FILE* text, const std::vector<std::string>& ports) {
  Output output;
  output.text = text;
  if (json) {
    auto view = std::make_unique<JsonLinesView>(stdout, ports);
    output.json = view.get();
    output.view = std::move(view);
  } else if (stream_is_terminal(text)) {
    output.view = std::make_unique<TerminalLinesView>(text, ports);
  } else {
    output.view = std::make_unique<PrefixedLinesView>(text, ports);
  }
  return output;
}

// A line about one box among the command's own texts: in the event stream
// for people, on standard error beside JSON Lines.
void say(Output& output, const std::vector<std::string>& ports, std::size_t box, const std::string& text) {
  if (output.json == nullptr) return output.view->Note(box, text);
  std::fprintf(output.text, "[%s] %s\n", port_base_name(ports[box]).c_str(), text.c_str());
}

// With one port the exit codes are those of the single-box command.
int exit_code_of(const std::vector<BoxOutcome>& outcomes) {
  if (outcomes.size() == 1 && outcomes[0].end == BoxEnd::Cancelled) return kExitCancelled;
  return exit_code_for_boxes(outcomes);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : " ") + normalise_line_ends(line);
  return text;
}

std::vector<std::string> plan_lines(const std::vector<PlannedChunk>& plan) {
  std::vector<std::string> lines;
  for (const PlannedChunk& chunk : plan) {
    char line[128];
    std::snprintf(line, sizeof line, "  %-3d %-10s %s", chunk.index, hex32(chunk.info.id).c_str(),
                  chunk.send ? "send" : "keep (move)");
    lines.emplace_back(line);
  }
  return lines;
}

int finish_run(Output& output, const std::optional<std::vector<BoxOutcome>>& outcomes) {
  if (!outcomes) return kExitFailure;
  print_box_summary_table(output.text, *outcomes);
  return exit_code_of(*outcomes);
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

int run_upgrade_boxes(const UpgradeOptions& options, const FileChain& chain) {
  // Each box's layout is checked on its own against the one reading of the file.
  const std::vector<std::string> ports = ports_of(options.line, options.ports);
  Output output = make_output(options.json, options.json ? stderr : stdout, ports);

  MultiBoxRun run;
  run.line = options.line;
  run.ports = ports;
  run.job_for = [&](std::size_t box) {
    BoxJob job;
    job.connect_mode = kModeUpgrade;
    job.prepare = [&, box](SessionDriver& driver, std::string& problem) {
      const FirmwareFamily family = detect_firmware_family(driver.chunks());
      say(output, ports, box, "Protocol version: " + protocol_version_text(driver.protocol_version()));
      const FileCheckOutcome check = check_file_for_upgrade(driver, family, options.file, chain);
      if (!check.accepted) {
        problem = "file refused: " + joined(check.refusals);
        return false;
      }
      say(output, ports, box, "File accepted: " + options.file);
      // The read-back's verdicts fill the summary's verified column.
      driver.session().verify_after_burn = options.verify;
      for (const std::string& line : plan_lines(check.plan)) say(output, ports, box, line);
      return true;
    };
    return job;
  };
  if (!options.yes) {
    run.confirm = [] {
      switch (ask_to_proceed()) {
        case Answer::Yes:
          return Confirmation::Yes;
        case Answer::No:
          std::fprintf(stderr, "Upgrade not started.\n");
          return Confirmation::No;
        case Answer::Interrupted:
          break;
      }
      std::fprintf(stderr, "Upgrade cancelled.\n");
      return Confirmation::Interrupted;
    };
  }
  return finish_run(output, run_boxes(run, *output.view));
}

int run_dump_boxes(const DumpOptions& options) {
  const std::vector<std::string> ports = ports_of(options.line, options.ports);
  const bool several = ports.size() > 1;
  // Standard output holds one dump and nothing else.
  if (check_dump_target(options.out).kind == DumpTargetKind::kStandardOutput && (several || options.json)) {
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
  Output output = make_output(options.json, options.json ? stderr : stdout, ports);

  MultiBoxRun run;
  run.line = options.line;
  run.ports = ports;
  run.job_for = [&](std::size_t box) {
    BoxJob job;
    job.connect_mode = kModeDump;
    job.prepare = [&, box](SessionDriver& driver, std::string&) {
      say(output, ports, box, "Flash size: " + format_bytes(driver.chunks().flash_size));
      Session& session = driver.session();
      session.ResetSelections();
      // The dump sequence writes the whole flash when slot 1 holds a path.
      session.selections[1].path = outs[box];
      return true;
    };
    job.finish = [&, box](SessionDriver& driver, std::string& problem) {
      // The session counts a dump that announced no bytes as done, without a file.
      const std::uint64_t written = driver.session().last_dump_size();
      if (written == 0) {
        problem = "the box sent no data; nothing was written.";
        return false;
      }
      say(output, ports, box, "Dump Success! " + format_bytes(written) + " written to " + outs[box]);
      return true;
    };
    return job;
  };
  return finish_run(output, run_boxes(run, *output.view));
}
