/*
 * Builds command texts as decimal numbers ended by a carriage return, wraps the optional
 * callbacks, and turns burn reports into progress: burn_report_number reads the digits, and
 * report_burn_percent scales and clamps a count before report passes it on.
 */
#include "protocol/command_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Burn reports count kilobytes: percent = number * 100 * 1024 / total.
constexpr std::int64_t kBurnPercentScale = 100 * std::int64_t{kBurnReportUnit};

}  // namespace

CommandText address_command(std::uint32_t address) {
  CommandText command;
  std::snprintf(command.text, sizeof command.text, "address %u\r", address);
  return command;
}

CommandText move_command(std::uint32_t first, std::uint32_t second) {
  CommandText command;
  std::snprintf(command.text, sizeof command.text, "move %u %u\r", first, second);
  return command;
}

CommandText dump_command(std::uint32_t offset, std::uint32_t size) {
  CommandText command;
  std::snprintf(command.text, sizeof command.text, "dump %u %u\r", offset, size);
  return command;
}

void report(const ProgressCallback& progress, int percent) {
  if (progress) progress(percent);
}

bool cancelled(const CancelCallback& cancel) { return cancel && cancel() == kCancelRequested; }

int percent_of(std::uint64_t part, std::uint64_t whole) { return static_cast<int>(part * 100 / whole); }

int burn_report_number(const std::uint8_t* digits) {
  // One zero byte more than the digits ends the text for strtol; "0512" gives 512, and text
  // without a leading number gives 0.
  char text[kBurnDigits + 1] = {};
  std::memcpy(text, digits, kBurnDigits);
  return static_cast<int>(std::strtol(text, nullptr, 10));
}

void report_burn_percent(int number, int total, const ProgressCallback& progress) {
  if (total <= 0) return;  // no percentage without a size
  // Reckoned in 64 bits: 512 with a total of 1048576 gives 52428800 / 1048576 = 50.
  std::int64_t percent = number * kBurnPercentScale / total;
  if (percent < 0) percent = 0;
  // A count in whole kilobytes can pass the total: 2 with a total of 1500 gives 136.
  if (percent > 100) percent = 100;
  report(progress, static_cast<int>(percent));
}
