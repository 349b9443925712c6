#pragma once
// How a box's job ended, for one box or many: the command line's one outcome
// type, made from the session's typed result, and the places where a failure
// is said (the result text, then the advice) and becomes an exit code.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "link/error_code.h"
#include "session/events.h"

enum class RunOutcome { Succeeded, Failed, Refused, Cancelled, NotStarted, TimedOut };

// "succeeded", "failed", "refused", "cancelled", "not started", "timed out".
const char* run_outcome_name(RunOutcome outcome);

// What the work did with one chunk: sent it, kept (moved) it, or skipped it
// as unchanged; `bytes` counts the image bytes sent.
struct ChunkAction {
  int chunk = -1;  // index in the box's chunk list
  SessionStep step = SessionStep::kSendChunk;  // kSendChunk, kMoveChunk or kSkipChunk
  std::uint64_t bytes = 0;
};

// "send", "keep" or "skip".
const char* chunk_action_name(SessionStep step);

struct RunResult {
  RunOutcome outcome = RunOutcome::NotStarted;
  // The last run's result code; empty when no run was started, or it timed
  // out before it reported.
  std::optional<ErrorCode> code;
  RunKind run = RunKind::kConnect;        // the last run started: the connect or the work
  SessionStep step = SessionStep::kNone;  // the step that failed
  std::string result_text;                // the code's text, without line end
  // Why, beyond the result text: the port that is busy, the file that cannot be written.
  std::string detail;
  // What to do about it: how to get access to the port, what to check when no box answers.
  std::string hint;
  bool burn_started = false;
  // Cancel was asked for, but no cancellable step followed: the sequence ran to its end.
  bool cancel_came_too_late = false;
  // Timed out and the worker has not reported its end.
  bool worker_still_running = false;
  double seconds = 0;  // from the job's start to its end
  // The same on the calendar, for records.
  std::chrono::system_clock::time_point started_at{};
  std::chrono::system_clock::time_point ended_at{};

  // The job on the box as a whole.
  std::string port;     // as the user named it, or as the settings chose it
  std::string problem;  // the command's own reason: a refused file, a dump without data
  std::uint64_t bytes_sent = 0;
  // Empty while no read-back ran on the box; else whether every chunk compared matched.
  std::optional<bool> verified;
  std::vector<VerifyEvent> verdicts;
  std::vector<ChunkAction> chunk_actions;  // in the order the work reached the chunks
};

// The session's result for a run in the command line's terms. A cancel that
// took effect is the session's to tell: once the burn ran, the burn's own
// result is the run's result.
RunResult run_result_of(const ResultEvent& event, bool cancel_sent);

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;

// The exit code of a run: 0 succeeded, 130 cancelled, 1 otherwise.
int exit_code_for(const RunResult& result);
// The line for standard error of a failed or cancelled run: "<what> cancelled."
// or "<what> Error: <text>", followed by the detail when there is one.
std::string unsuccessful_run_text(const char* what, const RunResult& result);
// Prints that line and then the advice on standard error; gives the exit code.
int report_unsuccessful_run(const char* what, const RunResult& result);

// "port  time  sent  verified  result" rows, verified "-" when no read-back ran.
void print_box_summary_table(std::FILE* out, const std::vector<RunResult>& results);
// 0 when every box succeeded, else 1; with one box, 130 when it was cancelled.
int exit_code_for_boxes(const std::vector<RunResult>& results);
