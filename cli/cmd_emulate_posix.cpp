// stbupgrade emulate: the virtual box on a pseudo-terminal until stopped.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/box_setup.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/session_driver.h"
#include "cli/text_format.h"

namespace {

// Turns the setup into box options, writes a matching firmware file if one was asked for, starts
// the box and then waits for an interrupt before stopping it and printing its counters. Standard
// output carries the device path alone; messages for people go to standard error. The wait polls
// at this interval, so an interrupt is noticed after about 100 ms at most.
constexpr std::chrono::milliseconds kStopPoll{100};

void print_stats(const emu::BoxStats& stats) {
  std::fprintf(stderr,
               "Virtual box stopped: handshakes %u, commands %u, transfers %u (compressed %u), moves %u, burns %u, "
               "reboots %u, dumps %u, faults injected %u, bytes in %llu, bytes out %llu.\n",
               stats.handshakes, stats.commands, stats.transfers, stats.compressed_transfers, stats.moves, stats.burns,
               stats.reboots, stats.dumps, stats.faults_injected, static_cast<unsigned long long>(stats.bytes_received),
               static_cast<unsigned long long>(stats.bytes_sent));
}

}  // namespace

// The Windows source defines this function and run_emulate too, so a build must link only one of
// the two.
const char* emulate_summary() { return "run a virtual box on a pseudo-terminal and print its device path"; }

int run_emulate(const BoxSetup& setup) {
  emu::BoxOptions options;
  const BoxSetupProblem problem = make_box_options(setup, options);
  if (!problem.ok()) {
    std::fprintf(stderr, "emulate: %s\n", problem.text.c_str());
    // The setup check tells a wrong option from another failure, and the exit code passes that on
    // to scripts.
    return problem.usage ? kExitUsage : kExitFailure;
  }
  // The file is written before the box starts, so that a refusal leaves nothing running.
  std::vector<std::uint8_t> firmware;
  // Without a firmware file the vector stays empty, and the upgrade hint further down is skipped
  // by the same test.
  if (!setup.firmware_file.empty()) {
    firmware = firmware_for_box(setup);
    const std::string problem = write_new_files({{setup.firmware_file, firmware}});
    if (!problem.empty()) {
      std::fprintf(stderr, "emulate: %s; no firmware file was written and no box started.\n", problem.c_str());
      return kExitFailure;
    }
  }
  emu::PtyBox box(options);
  if (!box.Start()) {
    std::fprintf(stderr, "emulate: cannot open a pseudo-terminal for the virtual box.\n");
    return kExitFailure;
  }
  // The path alone on standard output, so that scripts can read it.
  std::printf("%s\n", box.device_path().c_str());
  // Output to a pipe is buffered, and the process now waits until interrupted; without the flush a
  // script would not get the path while the box runs.
  std::fflush(stdout);
  std::fprintf(stderr, "Virtual box: protocol %s, flash %s, on %s. Stop it with Ctrl-C.\n",
               protocol_version_text(setup.protocol).c_str(), format_bytes(setup.flash_size).c_str(),
               box.device_path().c_str());
  if (!setup.firmware_file.empty()) {
    std::fprintf(stderr,
                 "Firmware for this box (main code %s): %s (%s). Upgrade the box with:\n"
                 "  stbupgrade upgrade --port %s %s\n",
                 newer_version(setup.main_version).c_str(), setup.firmware_file.c_str(),
                 format_bytes(firmware.size()).c_str(), shell_word(box.device_path()).c_str(),
                 shell_word(setup.firmware_file).c_str());
  }
  while (!take_interrupt()) std::this_thread::sleep_for(kStopPoll);
  // Stopped before the counters are read, so that they are final when printed.
  box.Stop();
  print_stats(box.Stats());
  return kExitOk;
}
