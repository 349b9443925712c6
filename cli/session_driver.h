#pragma once
// One box driven run by run, for the programs that go step by step (the
// demo, the soak, tests): each Connect or RunWork is a job of the run engine
// on this box, shown on a Console, and waits for its result.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/box_session.h"
#include "cli/box_views.h"
#include "cli/console.h"
#include "cli/line_options.h"
#include "cli/run_engine.h"
#include "cli/run_result.h"

class SessionDriver {
 public:
  explicit SessionDriver(Console& console) : console_(console), view_(console) {}

  [[nodiscard]] bool Open(const LineOptions& options) { return box_.Open(options); }
  [[nodiscard]] bool SetPort(const std::string& port) { return box_.SetPort(port); }

  // Connects in `mode` (kModeUpgrade, kModeDump, kModeVerify).
  RunResult Connect(int mode);
  // Runs the upgrade or dump for the selections now in the session.
  RunResult RunWork();
  // Runs `job` on this box through the engine, asking `confirm` when given.
  RunResult Run(const BoxJob& job, const std::function<Confirmation()>& confirm = {});

  // A result of this box's from a job run elsewhere, kept as the last.
  void Keep(const RunResult& result) { last_result_ = result; }
  // The result of the last run asked for, started or not.
  const std::optional<RunResult>& last_result() const { return last_result_; }

  std::vector<std::string> TakeNotices() { return box_.TakeNotices(); }

  const ChunkList& chunks() const { return box_.chunks(); }
  std::uint32_t protocol_version() const { return box_.protocol_version(); }
  BoxSession& box() { return box_; }
  Session& session() { return box_.session(); }
  const Session& session() const { return box_.session(); }
  Console& console() { return console_; }
  BoxView& view() { return view_; }

  void SetWatchdog(std::chrono::milliseconds limit) { watchdog_ = limit; }

  bool Close() { return box_.Close(); }

 private:
  Console& console_;
  ConsoleView view_;
  std::optional<std::chrono::milliseconds> watchdog_;
  std::optional<RunResult> last_result_;
  BoxSession box_;
};
