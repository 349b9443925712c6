#pragma once
// What the commands of both generations share: progress and cancel calls,
// percentages, the burn reports' numbers, block and command text sizes.
#include <cstdint>

#include "protocol/protocol.h"

// Command texts are built in buffers of this size.
constexpr int kCommandTextSize = 256;
// Transfers and dumps of both generations move flash in blocks of this size.
constexpr std::uint32_t kBlockSize = 1024;
// A burn report's number: four decimal digits counting kilobytes burnt,
// each of this many bytes.
constexpr int kBurnDigits = 4;
constexpr std::uint32_t kBurnReportUnit = 1024;
// The marks that open a burn report in both generations.
constexpr std::uint8_t kBurnMarkProgress = 'B';  // the digits follow
constexpr std::uint8_t kBurnMarkFinished = 'F';
constexpr std::uint8_t kBurnMarkFailed = 'E';

// The command texts both generations send alike.
struct CommandText {
  char text[kCommandTextSize];
};
CommandText address_command(std::uint32_t address);
CommandText move_command(std::uint32_t first, std::uint32_t second);
CommandText dump_command(std::uint32_t offset, std::uint32_t size);

// Calls `progress` with `percent` when there is one.
void report(const ProgressCallback& progress, int percent);
// True when `cancel` exists and asks to stop now.
bool cancelled(const CancelCallback& cancel);
// part * 100 / whole, rounded down; `whole` is never 0.
int percent_of(std::uint64_t part, std::uint64_t whole);

// The four digits at `digits`, read like a decimal text that ends after them.
int burn_report_number(const std::uint8_t* digits);
// Reports number * 102400 / total, kept within 0..100; nothing without a total.
void report_burn_percent(int number, int total, const ProgressCallback& progress);
