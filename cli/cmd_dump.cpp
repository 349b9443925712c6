// stbupgrade dump OUT: the whole flash into a file, a device, a FIFO or
// standard output ("-"), by the session's rules for dump targets. The target
// is checked before the port is opened.
#include <cstdio>

#include "cli/commands.h"
#include "cli/confirm.h"
#include "cli/session_driver.h"
#include "cli/text_format.h"
#include "session/dump_output.h"
#include "session/session.h"

int run_dump(const DumpOptions& options) {
  if (options.ports.size() > 1 || options.json) return run_dump_boxes(options);
  const DumpTarget target = check_dump_target(options.out);
  if (!target.ok()) {
    std::fprintf(stderr, "Dump Error: %s\n", target.problem.c_str());
    return kExitFailure;
  }
  if (const auto stop = stop_before_replacing({options.out}, options.force)) return *stop;
  // Standard output carries the dump alone when it is the target.
  const bool to_standard_output = target.kind == DumpTargetKind::kStandardOutput;
  std::FILE* text = to_standard_output ? stderr : stdout;
  Console console(text, stream_is_terminal(text));
  SessionDriver driver(console);
  if (!driver.Open(options.line)) return kExitFailure;
  const RunResult connect = driver.Connect(kModeDump);
  if (connect.outcome != RunOutcome::Succeeded) return report_unsuccessful_run("Connect", connect);
  std::fprintf(text, "Protocol version: %s\n", protocol_version_text(driver.protocol_version()).c_str());
  std::fprintf(text, "Flash size: %s\n", format_bytes(driver.chunks().flash_size).c_str());

  Session& session = driver.session();
  session.ResetSelections();
  // The dump sequence writes the whole flash when slot 1 holds a path.
  session.selections[1].path = options.out;
  const RunResult work = driver.RunWork();
  if (work.outcome != RunOutcome::Succeeded) return report_unsuccessful_run("Dump", work);

  // The session counts a dump that announced no bytes as done, without a file.
  const std::uint64_t written = session.last_dump_size();
  if (written == 0) {
    std::fprintf(stderr, "Dump Error: the box sent no data; nothing was written.\n");
    return kExitFailure;
  }
  const std::string where = to_standard_output ? "standard output" : options.out;
  std::fprintf(text, "Dump Success! %s written to %s\n", format_bytes(written).c_str(), where.c_str());
  return kExitOk;
}
