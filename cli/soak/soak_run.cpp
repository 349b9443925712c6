/*
 * Puts one upgrade through a newly started emulated box and judges the outcome by the box's own
 * flash, not by the session's word alone. run_soak_once points the caller's driver at the box,
 * connects, checks the firmware file, works out the expected flash and then runs the upgrade. The
 * helpers fill one SoakRunResult on the way; its verdict starts as CleanFailure and changes only
 * when something shows otherwise. The optional read-back comes last, because it needs an upgrade
 * already proved exact.
 */
#include "cli/soak/soak_run.h"

#include <chrono>
#include <cstdio>

#include "cli/box_steps.h"
#include "emulator/virtual_box.h"
#include "session/firmware_family.h"
#include "session/session.h"

namespace {

// The protocol decides which fault rates are set: 0x31 uses the packet rate, 0x21 the two raw
// block rates. The rates of the other kind keep their defaults.
emu::BoxOptions box_options_for(const SoakSetup& setup, std::uint32_t fault_seed) {
  emu::BoxOptions options;
  options.protocol_version = setup.protocol;
  options.flash = setup.old_flash;
  options.flash_size = setup.flash_size;
  options.flash_code = emu::flash_code_for_size(setup.flash_size);
  options.line_baud = setup.baud;
  options.faults.seed = fault_seed;
  if (setup.protocol >= 0x30) {
    options.faults.corrupt_packet_rate = setup.fault_rate;  // both directions
  } else {
    options.faults.raw_block_error_rate = setup.fault_rate;         // blocks to the box
    options.faults.raw_dump_block_corrupt_rate = setup.fault_rate;  // blocks from the box
  }
  return options;
}

// Sets no verdict for an ordinary failure, which leaves the initial CleanFailure for the caller to
// judge further. worker_still_running is handed up because main must then end the process.
void take_failure(SoakRunResult& result, const char* phase, const RunResult& run) {
  result.phase = phase;
  result.code = run.code;
  result.text = run.result_text;
  if (run.outcome == RunOutcome::TimedOut) {
    result.verdict = SoakVerdict::Hang;
    result.worker_still_running = run.worker_still_running;
  }
}

// A failed upgrade must leave the old flash, unless the burn had begun: then
// the old or the new one, nothing else.
void judge_failed_upgrade(SoakRunResult& result, const RunResult& run, emu::PtyBox& box, const SoakSetup& setup,
                          const std::vector<std::uint8_t>& expected) {
  // After a timeout the worker may still be at work, so the flash is not judged and the verdict
  // stays Hang.
  if (result.verdict == SoakVerdict::Hang) return;
  const std::vector<std::uint8_t> flash = box.Flash();
  // first_difference gives an empty result for equal contents, hence the negation.
  const bool old_flash = !first_difference(flash, setup.old_flash);
  if (!run.burn_started) {
    // The box's own burn count is asked as well as the flash: a burn that wrote the old bytes
    // again would not show in a comparison.
    if (box.Stats().burns != 0 || !old_flash) {
      result.verdict = SoakVerdict::Violation;
      result.text += " (but the box burnt after the failure)";
    }
    return;
  }
  if (!old_flash && first_difference(flash, expected)) {
    result.verdict = SoakVerdict::Violation;
    result.text += " (and the flash is neither the old nor the new one)";
  }
}

void read_back(SessionDriver& driver, const SoakSetup& setup, const std::vector<std::uint8_t>& expected,
               SoakRunResult& result) {
  const auto start = std::chrono::steady_clock::now();
  const RunResult connect = driver.Connect(kModeDump);
  if (connect.outcome != RunOutcome::Succeeded) {
    // A failure without a code is stored as -1, so that readback_code is set and main counts the
    // failure.
    result.readback_code = connect.code.value_or(-1);
    result.readback_text = connect.result_text;
    return;
  }
  // The path is the same in every run. Without the removal, a dump that wrote nothing could be
  // compared with the file of an earlier run.
  std::remove(setup.readback_path.c_str());
  Session& session = driver.session();
  session.ResetSelections();
  session.selections[1].path = setup.readback_path;
  const RunResult dump = driver.RunWork();
  if (dump.outcome != RunOutcome::Succeeded) {
    result.readback_code = dump.code.value_or(-1);
    result.readback_text = dump.result_text;
    if (dump.outcome == RunOutcome::TimedOut) {
      result.verdict = SoakVerdict::Hang;
      result.phase = "read-back";
      result.worker_still_running = dump.worker_still_running;
    }
    return;
  }
  result.readback_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto bytes = read_whole_file(setup.readback_path);
  // A file that cannot be read counts as a mismatch, not as an absent result, so it becomes a
  // Violation below.
  result.readback_matched = bytes && !first_difference(*bytes, expected);
  // A dump that reports success with wrong data is as bad as a wrong flash.
  if (!*result.readback_matched) {
    result.verdict = SoakVerdict::Violation;
    result.phase = "read-back";
    result.text = "the read-back differs from the flash";
  }
}

}  // namespace

// The driver must already be open and is reused from run to run, while the box lives only for this
// call. fault_seed goes to the box's fault settings.
SoakRunResult run_soak_once(SessionDriver& driver, const SoakSetup& setup, std::uint32_t fault_seed) {
  SoakRunResult result;
  const auto start = std::chrono::steady_clock::now();
  emu::PtyBox box(box_options_for(setup, fault_seed));
  // Trouble in the setup is reported as a Violation so that it makes the soak fail instead of
  // passing as a clean failure.
  if (!box.Start()) {
    result.verdict = SoakVerdict::Violation;
    result.phase = "setup";
    result.text = "cannot open a pseudo-terminal";
    return result;
  }
  if (!driver.SetPort(box.device_path())) {
    result.verdict = SoakVerdict::Violation;
    result.phase = "setup";
    result.text = "the pseudo-terminal's path was not taken as a port";
    return result;
  }

  // Called before each return from here on, so that failed runs also carry their time and fault
  // count.
  const auto stamp = [&] {
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.faults_injected = box.Stats().faults_injected;
  };

  const RunResult connect = driver.Connect(kModeUpgrade);
  if (connect.outcome != RunOutcome::Succeeded) {
    take_failure(result, "connect", connect);
    // Connecting must not change the box, so any burn or altered byte at this point is a
    // Violation, whatever code the session gave.
    if (result.verdict != SoakVerdict::Hang && (box.Stats().burns != 0 || first_difference(box.Flash(), setup.old_flash))) {
      result.verdict = SoakVerdict::Violation;
    }
    stamp();
    return result;
  }
  const FirmwareFamily family = detect_firmware_family(driver.chunks());
  const FileCheckOutcome check = check_file_for_upgrade(driver.box(), family, setup.firmware_path);
  if (!check.accepted) {
    // The file fits the box: a refusal means the chunk list arrived wrong.
    result.verdict = SoakVerdict::Violation;
    result.phase = "check";
    result.text = check.refusals.empty() ? "refused" : check.refusals.front();
    stamp();
    return result;
  }
  // Computed before the work starts because both endings need it: a failure after the burn began
  // may leave this flash, and a success must.
  const std::vector<std::uint8_t> expected = expected_flash_after_upgrade(setup.old_flash, check.plan, setup.firmware);
  const RunResult upgrade = driver.RunWork();
  if (upgrade.outcome != RunOutcome::Succeeded) {
    take_failure(result, "upgrade", upgrade);
    judge_failed_upgrade(result, upgrade, box, setup, expected);
    stamp();
    return result;
  }
  if (first_difference(box.Flash(), expected)) {
    result.verdict = SoakVerdict::Violation;
    result.phase = "upgrade";
    result.text = "reported success, but the flash differs from the expected one";
    stamp();
    return result;
  }
  result.verdict = SoakVerdict::Success;
  // Stamped before the read-back, which keeps seconds to the upgrade alone; the fault count is
  // taken again afterwards to include the read-back's faults.
  stamp();
  // The read-back is timed apart from the upgrade.
  if (setup.readback) read_back(driver, setup, expected, result);
  result.faults_injected = box.Stats().faults_injected;
  return result;
}
