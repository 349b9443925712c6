// stbupgrade upgrade: connect, check the file, confirm, send or move each
// chunk, burn, reboot; the wizard's road on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/box_steps.h"
#include "cli/commands.h"
#include "cli/confirm.h"
#include "cli/interrupt.h"
#include "cli/session_driver.h"
#include "cli/text_format.h"
#include "cli/verify_report.h"
#include "session/session.h"

namespace {

// The read-back's report after the burn (on standard output).
void print_read_back(const ChunkList& chunks, const std::vector<VerifyEvent>& verdicts, const RunResult& work) {
  if (!verdicts.empty()) {
    std::printf("Read back:\n");
    print_verdicts(stdout, chunks, verdicts);
  }
  if (work.outcome == RunOutcome::Succeeded) std::printf("Verified: every sent chunk matches the file.\n");
  std::fflush(stdout);
}

// A read-back that did not confirm the flash: which chunks, and where the box is now.
void explain_failed_read_back(const ChunkList& chunks, const std::vector<VerifyEvent>& verdicts) {
  const std::string differing = differing_chunk_names(chunks, verdicts);
  if (!differing.empty()) std::fprintf(stderr, "Chunks that differ: %s.\n", differing.c_str());
  std::fprintf(stderr, "The box was left in its bootloader, not rebooted: flash it again.\n");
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
  FileChain chain;
  if (!firmware_file_can_be_read(options.file, "Upgrade Error: file refused: ", &chain)) return kExitFailure;
  if (options.ports.size() > 1 || options.json) return run_upgrade_boxes(options, chain);
  Console console(stdout, stream_is_terminal(stdout));
  SessionDriver driver(console);
  if (!driver.Open(options.line)) return kExitFailure;
  return run_upgrade_with(driver, options);
}

int run_upgrade_with(SessionDriver& driver, const UpgradeOptions& options) {
  const RunResult connect = driver.Connect(kModeUpgrade);
  if (connect.outcome != RunOutcome::Succeeded) return report_unsuccessful_run("Connect", connect);

  const FirmwareFamily family = detect_firmware_family(driver.chunks());
  std::printf("Protocol version: %s\n", protocol_version_text(driver.protocol_version()).c_str());
  if (!family.row_label.empty()) std::printf("Firmware: %s\n", family.row_label.c_str());
  const FileCheckOutcome check = check_file_for_upgrade(driver, family, options.file);
  if (!check.accepted) {
    print_refusals(check.refusals);
    std::fprintf(stderr, "Upgrade Error: file refused: %s\n", options.file.c_str());
    return kExitFailure;
  }
  std::printf("File accepted: %s\n", options.file.c_str());
  print_plan(stdout, check.plan);
  std::fflush(stdout);

  if (!options.yes) {
    const Answer answer = ask_to_proceed();
    if (answer == Answer::Interrupted) {
      take_interrupt();
      std::fprintf(stderr, "Upgrade cancelled.\n");
      return kExitCancelled;
    }
    if (answer == Answer::No) {
      std::fprintf(stderr, "Upgrade not started.\n");
      return kExitFailure;
    }
  }

  driver.session().verify_after_burn = options.verify;
  const RunResult work = driver.RunWork();
  const std::vector<VerifyEvent> verdicts = driver.TakeVerdicts();
  if (options.verify) print_read_back(driver.chunks(), verdicts, work);
  if (work.outcome != RunOutcome::Succeeded) {
    const int code = report_unsuccessful_run("Upgrade", work);
    if (options.verify && work.step == SessionStep::kVerify) explain_failed_read_back(driver.chunks(), verdicts);
    return code;
  }
  if (work.cancel_came_too_late) {
    std::fprintf(stderr, "The cancel came after the last step that can stop: the upgrade ran to its end.\n");
  }
  std::printf("Upgrade Success!\n");
  return kExitOk;
}
