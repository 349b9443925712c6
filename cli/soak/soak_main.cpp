// stbupgrade-soak: many upgrades in a row against a virtual box that corrupts
// a share of the traffic, each checked for an exact flash or a clean failure.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "cli/box_setup.h"
#include "cli/interrupt.h"
#include "cli/soak/soak_run.h"
#include "cli/temp_dir.h"
#include "cli/text_format.h"
#include "cli/usage.h"
#include "emulator/demo_firmware.h"
#include "emulator/firmware_builder.h"

namespace {

// protocol and flash_size stay text because their validators rewrite a given value as decimal
// text: "0x21" arrives as "33", while an untouched default is still "0x31". main reads both forms
// with parse_unsigned.
struct SoakOptions {
  int runs = 50;
  std::string protocol = "0x31";
  double fault_rate = 0.01;
  std::uint32_t seed = 1;
  std::string flash_size = "0x80000";
  std::uint32_t baud = 0;
  int watchdog_seconds = 120;
  bool no_readback = false;
  bool verbose = false;
};

// Each run adds to exactly one of successes, failures, violations and hangs, so these sum to runs.
// The read-back figures stand beside them and do not enter that sum.
struct Tally {
  int runs = 0;
  int successes = 0;
  int violations = 0;
  int hangs = 0;
  std::map<std::string, int> failures;  // "phase code text" -> runs
  double success_seconds = 0;
  double all_seconds = 0;
  std::uint64_t faults = 0;
  int readback_matched = 0;
  double readback_seconds = 0;
  std::map<std::string, int> readback_failures;
};

// The code's number and the result text the session gave with it.
std::string code_label(const std::optional<ErrorCode>& code, const std::string& text) {
  if (!code) return "(no code) " + text;
  char number[16];
  // Codes from kFirstBootloaderCode up are shown in hexadecimal, lower ones in decimal. The
  // longest 32-bit form, "0xFFFFFFFF", takes 11 bytes with its terminator.
  std::snprintf(number, sizeof number, *code >= kFirstBootloaderCode ? "0x%X" : "%d", static_cast<unsigned>(*code));
  return std::string(number) + " " + text;
}

// Time and faults count for every run, but success_seconds only for successes, so that the two
// means in the summary stay separate.
void add_to_tally(Tally& tally, const SoakRunResult& run) {
  ++tally.runs;
  tally.all_seconds += run.seconds;
  tally.faults += run.faults_injected;
  switch (run.verdict) {
    case SoakVerdict::Success:
      ++tally.successes;
      tally.success_seconds += run.seconds;
      break;
    case SoakVerdict::CleanFailure:
      // Phase, code and text form the key, so equal failures share one line of the summary and the
      // map keeps the lines sorted.
      ++tally.failures[run.phase + ": " + code_label(run.code, run.text)];
      break;
    case SoakVerdict::Violation:
      ++tally.violations;
      break;
    case SoakVerdict::Hang:
      ++tally.hangs;
      break;
  }
  // The first test asks whether a comparison took place, the second how it ended. A mismatch is
  // not counted here, since read_back has already made that run a Violation.
  if (run.readback_matched && *run.readback_matched) {
    ++tally.readback_matched;
    tally.readback_seconds += run.readback_seconds;
  }
  // A read-back that failed with a code can belong to a run whose verdict is still Success; such a
  // run is counted both as a success and here.
  if (run.readback_code) ++tally.readback_failures[code_label(run.readback_code, run.readback_text)];
}

const char* verdict_text(SoakVerdict verdict) {
  switch (verdict) {
    case SoakVerdict::Success:
      return "ok";
    case SoakVerdict::CleanFailure:
      return "failed cleanly";
    case SoakVerdict::Violation:
      return "VIOLATION";
    case SoakVerdict::Hang:
      return "HANG";
  }
  return "";
}

// index counts from 0 and is shown from 1. The flush makes each line appear at once even when
// stdout is a pipe or a file, which would otherwise be buffered.
void print_run(int index, const SoakRunResult& run) {
  std::printf("run %3d  %-15s %6.2f s  faults %4u", index + 1, verdict_text(run.verdict), run.seconds,
              run.faults_injected);
  if (run.verdict != SoakVerdict::Success) std::printf("  %s: %s", run.phase.c_str(), code_label(run.code, run.text).c_str());
  if (run.readback_code) std::printf("  read-back failed: %s", code_label(run.readback_code, run.readback_text).c_str());
  std::printf("\n");
  std::fflush(stdout);
}

// This also runs after an interrupt and just before a forced exit, so it reports tally.runs, the
// runs really made, and not options.runs. Each mean is guarded by its count, as no run or no
// success would mean a division by zero.
void print_summary(const SoakOptions& options, std::uint32_t protocol, const Tally& tally) {
  std::printf("\nSoak summary: protocol %s, fault rate %.3f, seed %u\n", protocol_version_text(protocol).c_str(),
              options.fault_rate, options.seed);
  std::printf("  %-58s %5s\n", "outcome", "runs");
  std::printf("  %-58s %5d\n", "success, exact flash", tally.successes);
  // The width of 58 is a minimum: a longer label is printed whole and pushes its count to the
  // right.
  for (const auto& [label, count] : tally.failures) std::printf("  %-58s %5d\n", ("failed " + label).c_str(), count);
  std::printf("  %-58s %5d\n", "integrity violations", tally.violations);
  std::printf("  %-58s %5d\n", "hangs (watchdog)", tally.hangs);
  std::printf("  %-58s %5d\n", "total", tally.runs);
  if (!options.no_readback) {
    std::printf("Read-backs after success: %d matched", tally.readback_matched);
    for (const auto& [label, count] : tally.readback_failures) std::printf(", %d failed with %s", count, label.c_str());
    if (tally.readback_matched > 0) std::printf("; mean %.2f s each", tally.readback_seconds / tally.readback_matched);
    std::printf("\n");
  }
  if (tally.successes > 0) {
    std::printf("Mean time per successful upgrade: %.2f s\n", tally.success_seconds / tally.successes);
  }
  if (tally.runs > 0) std::printf("Mean time per run: %.2f s\n", tally.all_seconds / tally.runs);
  std::printf("Faults injected by the box: %llu\n", static_cast<unsigned long long>(tally.faults));
}

}  // namespace

// A soak's figures: enough runs for a night, a watchdog of up to a day.
constexpr std::uint64_t kMostRuns = 1000000;
constexpr std::uint64_t kLongestWatchdogSeconds = 86400;

int main(int argc, char** argv) {
  CLI::App app{"Soak test: many upgrades against a virtual box with faults."};
  SoakOptions options;
  // transform rewrites the text before CLI11 converts it, so "0x10" reaches the int as "16". The
  // upper limit also keeps the value within an int.
  app.add_option("--runs", options.runs, "number of upgrades")->transform(whole_number("--runs", 1, kMostRuns));
  app.add_option("--protocol", options.protocol, "protocol version of the box (0x31, 0x21, ...)")
      ->transform(listed_number("--protocol", kBoxProtocols));
  app.add_option("--fault-rate", options.fault_rate, "share of packets or blocks corrupted")
      ->check(share("--fault-rate"));
  app.add_option("--seed", options.seed, "seed of the first run's faults; run k uses seed + k")
      ->transform(whole_number("--seed", 0, 0xFFFFFFFF));
  app.add_option("--flash-size", options.flash_size, "flash size of the box (0x80000, 0x100000, 0x200000)")
      ->transform(listed_number("--flash-size", kCodedFlashSizes));
  // The last argument lets 0 through although it lies outside the baud range; 0 stands for an
  // unpaced line.
  app.add_option("--baud", options.baud, "pace the line at this baud rate (default: unpaced)")
      ->transform(whole_number("--baud", kLowestBaud, kHighestBaud, NumberStyle::kDecimal, true));
  app.add_option("--watchdog", options.watchdog_seconds, "seconds after which a run counts as hung")
      ->transform(whole_number("--watchdog", 1, kLongestWatchdogSeconds));
  app.add_flag("--no-readback", options.no_readback, "skip the dump after each successful upgrade");
  app.add_flag("--verbose", options.verbose, "show the session's log of every run");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports --help as a ParseError too, with exit code 0; app.exit then prints the help.
    // Real errors get the program's own wording and status 2.
    if (error.get_exit_code() == 0) return app.exit(error);
    std::fprintf(stderr, "%s\n", parse_error_text(error).c_str());
    return 2;
  }

  const auto protocol = parse_unsigned(options.protocol);
  const auto flash_size = parse_unsigned(options.flash_size);
  // The tests for a missing value come before the dereferences they protect. They are needed
  // besides the validators, which CLI11 applies to given values and not to the defaults.
  if (!protocol || !is_box_protocol(static_cast<std::uint32_t>(*protocol)) || !flash_size ||
      emu::flash_code_for_size(static_cast<std::uint32_t>(*flash_size)) == 0) {
    std::fprintf(stderr, "--protocol or --flash-size not supported by the virtual box\n");
    return 2;
  }
  // The loop below asks interrupt_pending() before each run. Leaving it that way still prints the
  // summary and returns from main, so the temporary folder is removed by its destructor.
  install_interrupt_handlers();
  TempDir folder("stbupgrade-soak-");
  if (!folder.ok()) {
    std::fprintf(stderr, "cannot create a temporary folder\n");
    return 1;
  }

  SoakSetup setup;
  setup.protocol = static_cast<std::uint32_t>(*protocol);
  setup.fault_rate = options.fault_rate;
  setup.flash_size = static_cast<std::uint32_t>(*flash_size);
  setup.baud = options.baud;
  setup.readback = !options.no_readback;
  emu::SampleImage image;
  image.flash_size = setup.flash_size;
  image.seed = options.seed;
  // One image description serves twice: first for the old flash, then with another version and the
  // next seed for the firmware. With --seed 7 the two images use seeds 7 and 8.
  setup.old_flash = flash_from_chain(emu::sample_image(image), setup.flash_size);
  image.main_version = "1.1.0";
  image.seed = options.seed + 1;
  setup.firmware = emu::demo_firmware(image);
  setup.firmware_path = folder.File("firmware.bin");
  setup.readback_path = folder.File("readback.bin");
  if (!write_whole_file(setup.firmware_path, setup.firmware)) {
    std::fprintf(stderr, "cannot write %s\n", setup.firmware_path.c_str());
    return 1;
  }

  Console console(options.verbose ? stdout : nullptr, false);
  std::string transcript;
  console.CaptureInto(&transcript);
  SessionDriver driver(console);
  LineOptions line;
  // The path lies in the new folder, where nothing has written such a file; hence
  // settings_file_optional.
  line.settings_file = folder.File("Upgrade.ini");
  line.settings_file_optional = true;
  // With 0 the line keeps the default baud of LineOptions, while the box is given the 0 itself
  // through setup.baud.
  if (options.baud != 0) line.baud = static_cast<int>(options.baud);
  if (!driver.Open(line)) return 1;
  driver.SetWatchdog(std::chrono::seconds(options.watchdog_seconds));

  std::printf("Soak: %d upgrades, protocol %s, fault rate %.3f, flash %s\n", options.runs,
              protocol_version_text(setup.protocol).c_str(), options.fault_rate,
              format_bytes(setup.flash_size).c_str());
  Tally tally;
  for (int run = 0; run < options.runs && !interrupt_pending(); ++run) {
    // The driver and its console serve all runs, so the transcript is emptied to hold the log of
    // this run alone.
    transcript.clear();
    // With --seed 5 the run shown as 3 has index 2 and fault seed 7. The images do not change with
    // it, for they were built once from the seed 5.
    const SoakRunResult result = run_soak_once(driver, setup, options.seed + static_cast<std::uint32_t>(run));
    add_to_tally(tally, result);
    print_run(run, result);
    if (result.verdict == SoakVerdict::Violation || result.verdict == SoakVerdict::Hang) {
      std::printf("---- log of run %d ----\n%s---- end of log ----\n", run + 1, transcript.c_str());
    }
    // With its worker still alive the driver cannot be used for another run. _Exit runs no
    // destructors and flushes no streams, so the summary is printed and flushed by hand first.
    if (result.worker_still_running) {
      print_summary(options, setup.protocol, tally);
      std::fflush(nullptr);
      std::_Exit(1);  // a worker is never killed: the process ends with it
    }
  }
  print_summary(options, setup.protocol, tally);
  if (!driver.Close()) {
    std::fflush(nullptr);
    std::_Exit(1);
  }
  // Clean failures do not spoil the status, as they are expected under faults. A soak interrupted
  // after 30 of 50 runs does return 1, even if all 30 went well.
  return tally.violations == 0 && tally.hangs == 0 && tally.runs == options.runs ? 0 : 1;
}
