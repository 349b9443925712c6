#pragma once
// Drives one box's session for a command: starts it with the settings and
// the command line's flags, runs the connect and the work, and shows the
// session's events on a Console while the main thread waits for the run's
// result. Ctrl-C cancels like the wizard's Cancel button, except while burning.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/line_options.h"
#include "image/chunk.h"
#include "link/error_code.h"
#include "session/events.h"
#include "session/session.h"

class EventQueue;

enum class RunOutcome { Succeeded, Failed, Cancelled, TimedOut };

struct RunResult {
  RunOutcome outcome = RunOutcome::Failed;
  // The run's result code; empty when the run was not started, or timed out
  // before it reported.
  std::optional<ErrorCode> code;
  SessionStep step = SessionStep::kNone;  // the step that failed
  std::string result_text;  // the code's text, without line end
  // Why, beyond the result text: the port that is busy, the file that cannot be written.
  std::string detail;
  // What to do about it: how to get access to the port, what to check when no box answers.
  std::string hint;
  bool burn_started = false;
  // Cancel was asked for, but no cancellable step followed: the sequence ran to its end.
  bool cancel_came_too_late = false;
  // Timed out and the worker has not reported its end.
  bool worker_still_running = false;
  double seconds = 0;
};

class SessionDriver {
 public:
  explicit SessionDriver(Console& console);
  // Closes the session if the command has not; ends the process when a
  // worker does not stop (it is never killed).
  ~SessionDriver();
  SessionDriver(const SessionDriver&) = delete;
  SessionDriver& operator=(const SessionDriver&) = delete;

  // start_session with the given settings file, then the flags over it.
  // Values of the file it cannot use are reported on standard error. False
  // (with the reason on standard error) when the file cannot be read, or a
  // settings file named on the command line does not exist.
  [[nodiscard]] bool Open(const LineOptions& options);

  // Another port for the next runs (only while no worker runs); false, with
  // the reason on standard error, when it names no single adapter present.
  [[nodiscard]] bool SetPort(const std::string& port);

  // Connects in `mode` (kModeUpgrade, kModeDump); on success keeps a copy of
  // the chunk list and the protocol version.
  RunResult Connect(int mode);
  // Runs the upgrade or dump for the selections now in the session.
  RunResult RunWork();

  // For a front end that drives several boxes from one thread: starts a run
  // (the connect in `mode`, or the work) without waiting for it. False when
  // a worker is already running.
  [[nodiscard]] bool Start(RunKind run, int mode);
  // The next event of the running worker, or nothing within `wait`.
  std::optional<SessionEvent> NextEvent(std::chrono::milliseconds wait);
  // The run's result once its Result event came: waits for the worker to
  // end, and keeps the chunk list after a connect that succeeded.
  RunResult Conclude(const ResultEvent& done, bool cancel_sent);

  // The result of the last run asked for, started or not.
  const std::optional<RunResult>& last_result() const { return last_result_; }

  // Refusal texts of the file check since the last call.
  std::vector<std::string> TakeNotices();
  // The read-back's verdicts, one per chunk, since the last call.
  std::vector<VerifyEvent> TakeVerdicts();

  const ChunkList& chunks() const { return chunks_; }
  std::uint32_t protocol_version() const { return protocol_version_; }
  // The box's session: its selections, its link (tests give it a stream and a clock).
  Session& session() { return session_; }
  const Session& session() const { return session_; }

  // A run that has not ended this long after it started is cancelled and
  // counts as timed out (the soak's guard against hangs).
  void SetWatchdog(std::chrono::milliseconds limit) { watchdog_ = limit; }

  // Ends the session; the settings file is never written. False when a
  // worker did not end in time.
  bool Close();

 private:
  RunResult Run(RunKind run);
  RunResult ResultOf(const ResultEvent& event, bool cancel_sent) const;
  RunResult Drain(RunKind run);
  void Show(const SessionEvent& event);
  void HandleInterrupt();

  Console& console_;
  std::shared_ptr<EventQueue> queue_;
  std::shared_ptr<std::vector<std::string>> notices_;
  std::vector<VerifyEvent> verdicts_;
  bool open_ = false;
  ChunkList chunks_{};
  std::uint32_t protocol_version_ = 0;
  std::optional<std::chrono::milliseconds> watchdog_;
  bool cancel_sent_ = false;
  std::string line_source_;  // where the baud rate and parity come from
  std::optional<RunResult> last_result_;
  // Last: destroyed first, so that its worker never outlives what the sink reaches.
  Session session_;
};

// The exit code of a run: 0 succeeded, 130 cancelled, 1 otherwise.
int exit_code_for(const RunResult& result);
// The line for standard error of a failed or cancelled run: "<what> cancelled."
// or "<what> Error: <text>", followed by the detail when there is one.
std::string unsuccessful_run_text(const char* what, const RunResult& result);
// Prints that line on standard error and gives the exit code.
int report_unsuccessful_run(const char* what, const RunResult& result);

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;
