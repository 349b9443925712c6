/*
 * Turns a run's result event into the command line's outcome, and outcomes into what the user sees
 * at the end: a line on standard error, a row of the summary table, an exit code. The failure
 * paths build on one another, the printed report using the text and the exit code made here. An
 * outcome other than success or cancellation exits as a plain failure.
 */
#include "cli/run_result.h"

#include <string_view>

#include "cli/text_format.h"

namespace {

constexpr char kNoResultText[] = "the run failed without a result text";

// The command's own reason, when there is one, takes the place of the result text; outcomes other
// than success and failure show just their name.
std::string result_column(const RunResult& result) {
  if (result.outcome == RunOutcome::Succeeded) return "ok";
  if (result.outcome != RunOutcome::Failed) return run_outcome_name(result.outcome);
  const std::string& text = result.problem.empty() ? result.result_text : result.problem;
  return "failed: " + normalise_line_ends(text);
}

std::string verified_column(const RunResult& result) {
  if (!result.verified) return "-";
  return *result.verified ? "yes" : "no";
}

}  // namespace

const char* run_outcome_name(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Succeeded:
      return "succeeded";
    case RunOutcome::Failed:
      return "failed";
    case RunOutcome::Refused:
      return "refused";
    case RunOutcome::Cancelled:
      return "cancelled";
    case RunOutcome::NotStarted:
      return "not started";
    case RunOutcome::TimedOut:
      return "timed out";
  }
  return "failed";
}

RunResult run_result_of(const ResultEvent& event, bool cancel_sent) {
  RunResult result;
  result.run = event.run;
  result.code = event.code;
  result.step = event.step;
  result.detail = event.detail;
  result.burn_started = event.burn_started;
  if (event.ok()) {
    result.outcome = RunOutcome::Succeeded;
    // Success despite a cancel that was sent means the cancel took no effect.
    result.cancel_came_too_late = cancel_sent;
    return result;
  }
  result.outcome = event.cancelled ? RunOutcome::Cancelled : RunOutcome::Failed;
  // Keeps a failure from being shown with nothing after the colon.
  result.result_text = event.text.empty() ? kNoResultText : event.text;
  return result;
}

int exit_code_for(const RunResult& result) {
  switch (result.outcome) {
    case RunOutcome::Succeeded:
      return kExitOk;
    case RunOutcome::Cancelled:
      return kExitCancelled;
    default:
      break;
  }
  return kExitFailure;
}

std::string unsuccessful_run_text(const char* what, const RunResult& result) {
  if (result.outcome == RunOutcome::Cancelled) return std::string(what) + " cancelled.";
  std::string text = std::string(what) + " Error: " + result.result_text;
  // The session may keep its result text, with its line end, as the detail
  // too (for the wizard's message box); said once here.
  std::string_view detail = result.detail;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.remove_suffix(1);
  // Text "busy" with detail "busy\r\n" is said once, as the detail is compared after trimming; a
  // different detail is appended.
  if (!detail.empty() && detail != result.result_text) text += " " + std::string(detail);
  return text;
}

int report_unsuccessful_run(const char* what, const RunResult& result) {
  std::fprintf(stderr, "%s\n", unsuccessful_run_text(what, result).c_str());
  if (result.outcome != RunOutcome::Cancelled && !result.hint.empty()) std::fprintf(stderr, "%s\n", result.hint.c_str());
  return exit_code_for(result);
}

void print_box_summary_table(std::FILE* out, const std::vector<RunResult>& results) {
  std::fprintf(out, "%-20s %-9s %-11s %-8s %s\n", "port", "time", "sent", "verified", "result");
  for (const RunResult& result : results) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", result.seconds);
    // Widths are minimums: a port name over 20 characters is printed whole and pushes its row's
    // later columns right.
    std::fprintf(out, "%-20s %-9s %-11s %-8s %s\n", result.port.c_str(), time, format_bytes(result.bytes_sent).c_str(),
                 verified_column(result).c_str(), result_column(result).c_str());
  }
  std::fflush(out);
}

int exit_code_for_boxes(const std::vector<RunResult>& results) {
  // 130 is for a lone box; among several, a cancelled box counts as a failure and gives 1. An
  // empty list gives 0.
  if (results.size() == 1 && results[0].outcome == RunOutcome::Cancelled) return kExitCancelled;
  for (const RunResult& result : results) {
    if (result.outcome != RunOutcome::Succeeded) return kExitFailure;
  }
  return kExitOk;
}

const char* chunk_action_name(SessionStep step) {
  switch (step) {
    case SessionStep::kMoveChunk:
      return "keep";
    case SessionStep::kSkipChunk:
      return "skip";
    // Covers kSendChunk, and any other step as well.
    default:
      return "send";
  }
}
