#pragma once
// One soak run: a fresh virtual box with faults, a whole upgrade through the
// session, and the checks that make a run acceptable.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/session_driver.h"
#include "session/upgrade_plan.h"

struct SoakSetup {
  std::uint32_t protocol = 0x31;
  double fault_rate = 0.01;
  std::uint32_t flash_size = 0x80000;
  std::uint32_t baud = 0;
  bool readback = true;
  std::vector<std::uint8_t> old_flash;
  std::vector<std::uint8_t> firmware;
  std::string firmware_path;
  std::string readback_path;
};

enum class SoakVerdict {
  Success,        // upgraded, the flash is exactly the expected one
  CleanFailure,   // failed with a code, and the box holds the old flash (or, after a burn began, the new one)
  Violation,      // success with a wrong flash, or a burn after a failure, or a flash that is neither
  Hang,           // the watchdog had to stop the run
};

struct SoakRunResult {
  SoakVerdict verdict = SoakVerdict::CleanFailure;
  std::string phase;  // connect, check, upgrade
  std::optional<ErrorCode> code;
  std::string text;
  bool worker_still_running = false;
  double seconds = 0;
  std::uint32_t faults_injected = 0;
  // Read-back after a successful upgrade: matched, differed, or failed with code.
  std::optional<bool> readback_matched;
  std::optional<ErrorCode> readback_code;
  std::string readback_text;
  double readback_seconds = 0;
};

SoakRunResult run_soak_once(SessionDriver& driver, const SoakSetup& setup, std::uint32_t fault_seed);
