/*
 * Drives several sessions from one thread: a loop polls each box's driver without blocking, hands
 * the events to the view and moves the box through its phases until all are Done. A successful
 * connect leads to the prepare hook, then the work run, then the finish hook. With a confirmation,
 * boxes halt after connecting until none is still connecting, and one answer covers them all. Open
 * has to succeed before Run, which works on the boxes it set up.
 */
#include "cli/multi_box.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <variant>

#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/text_format.h"
#include "session/session.h"

namespace {

// How long the main thread rests when no box had an event.
constexpr std::chrono::milliseconds kIdleWait{10};
constexpr char kBurningRefusal[] = "Burning flash: cannot cancel now, do not power off.";
constexpr char kCancelling[] = "Cancelling...";

// Connecting and Working are the phases with a run under way, the only ones Pump polls. Connected
// and Prepared last only while a confirmation is pending; without one a box passes through both
// within a single call.
enum class Phase { Connecting, Connected, Prepared, Working, Done };

struct Box {
  std::unique_ptr<SessionDriver> driver;
  BoxJob job;
  Phase phase = Phase::Connecting;
  bool cancel_sent = false;
  std::chrono::steady_clock::time_point start;
  std::uint64_t send_step_done = 0;  // the running send step's last count
  // Two flags, so that a box without any verify event stays apart from one whose chunks all
  // matched.
  bool verify_seen = false;
  bool verify_differs = false;
  BoxOutcome outcome;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

BoxEnd end_of(const RunResult& result) {
  switch (result.outcome) {
    case RunOutcome::Succeeded:
      return BoxEnd::Succeeded;
    case RunOutcome::Cancelled:
      return BoxEnd::Cancelled;
    case RunOutcome::TimedOut:
      return BoxEnd::TimedOut;
    case RunOutcome::Failed:
      break;
  }
  return BoxEnd::Failed;
}

class Runner {
 public:
  Runner(const MultiBoxRun& run, BoxView& view) : run_(run), view_(view) {}

  // Opens the sessions one after another before any connect starts; the first failure gives up the
  // whole run.
  bool Open() {
    boxes_.resize(run_.ports.size());
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
      Box& box = boxes_[i];
      box.driver = std::make_unique<SessionDriver>(silent_console_);
      LineOptions line = run_.line;
      line.port = run_.ports[i];
      if (!box.driver->Open(line)) return false;
      box.outcome.port = box_name(run_.ports[i], box.driver->session().line);
      view_.Name(i, box.outcome.port);
      box.job = run_.job_for(i);
    }
    return true;
  }

  std::vector<BoxOutcome> Run() {
    for (std::size_t i = 0; i < boxes_.size(); ++i) StartConnect(i);
    bool confirmation_due = static_cast<bool>(run_.confirm);
    while (!AllDone()) {
      if (take_interrupt()) Interrupt();
      const bool any_event = Pump();
      // Boxes that already ended count as not connecting, so a failed connect does not hold up the
      // question for the others.
      if (confirmation_due && NoneConnecting()) {
        confirmation_due = false;
        ConfirmAndStart();
      }
      view_.Tick();
      // Sleeps only after a pass without events, so a burst is taken without delay.
      if (!any_event) std::this_thread::sleep_for(kIdleWait);
    }
    view_.Pause();
    std::vector<BoxOutcome> outcomes;
    for (Box& box : boxes_) {
      box.driver->Close();
      outcomes.push_back(box.outcome);
    }
    return outcomes;
  }

 private:
  void StartConnect(std::size_t i) {
    Box& box = boxes_[i];
    // Set before anything can end the box, because End measures from here. StartWork leaves it
    // alone, so the time also covers the wait for the confirmation.
    box.start = std::chrono::steady_clock::now();
    if (interrupted_) return End(i, BoxEnd::Cancelled);
    if (!box.driver->Start(RunKind::kConnect, box.job.connect_mode)) return Refuse(i, "A worker is already running.");
  }

  void StartWork(std::size_t i) {
    Box& box = boxes_[i];
    if (interrupted_) return End(i, BoxEnd::Cancelled);
    box.cancel_sent = false;
    if (!box.driver->Start(RunKind::kWork, box.job.connect_mode)) return Refuse(i, "A worker is already running.");
    box.phase = Phase::Working;
  }

  bool AllDone() const {
    for (const Box& box : boxes_) {
      if (box.phase != Phase::Done) return false;
    }
    return true;
  }

  bool NoneConnecting() const {
    for (const Box& box : boxes_) {
      if (box.phase == Phase::Connecting) return false;
    }
    return true;
  }

  // Every event that has arrived, box by box; true when there was one.
  bool Pump() {
    bool any = false;
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
      // The phase is checked again after each event: Take may end the box, or start its work,
      // whose events are then taken by this same loop.
      while (boxes_[i].phase == Phase::Connecting || boxes_[i].phase == Phase::Working) {
        std::optional<SessionEvent> event = boxes_[i].driver->NextEvent(std::chrono::milliseconds(0));
        if (!event) break;
        any = true;
        Take(i, *event);
      }
    }
    return any;
  }

  void Take(std::size_t i, const SessionEvent& event) {
    Box& box = boxes_[i];
    Count(box, event);
    view_.Event(i, event);
    const auto* done = std::get_if<ResultEvent>(&event);
    if (done == nullptr) return;
    // Conclude is told whether a cancel was sent. The result is stored for both runs, so the
    // work's replaces the connect's.
    const RunResult result = box.driver->Conclude(*done, box.cancel_sent);
    box.outcome.result = result;
    if (result.outcome != RunOutcome::Succeeded) return End(i, end_of(result));
    if (done->run == RunKind::kConnect) return Connected(i);
    if (box.job.finish && !box.job.finish(*box.driver, box.outcome.problem)) return End(i, BoxEnd::Failed);
    End(i, BoxEnd::Succeeded);
  }

  // Progress counts are running totals within a step, so only the growth is added: 100, then 250
  // gives 100 + 150. The next StepEvent resets the base, and a following 80 makes 330. A repeated
  // or lower count adds nothing.
  static void Count(Box& box, const SessionEvent& event) {
    if (std::holds_alternative<StepEvent>(event)) {
      box.send_step_done = 0;
    } else if (const auto* progress = std::get_if<ProgressEvent>(&event)) {
      if (progress->step == SessionStep::kSendChunk && progress->done > box.send_step_done) {
        box.outcome.bytes_sent += progress->done - box.send_step_done;
        box.send_step_done = progress->done;
      }
    } else if (const auto* verify = std::get_if<VerifyEvent>(&event)) {
      box.verify_seen = true;
      if (verify->verdict == ChunkVerdict::kDiffers) box.verify_differs = true;
    }
  }

  void Connected(std::size_t i) {
    Box& box = boxes_[i];
    box.phase = Phase::Connected;
    // The connect may succeed although an interrupt came meanwhile; the box must not go on to its
    // work then.
    if (interrupted_) return End(i, BoxEnd::Cancelled);
    // Without a confirmation there is nothing to wait for: the box goes on at once.
    if (run_.confirm) return;
    if (Prepare(i)) StartWork(i);
  }

  // A missing hook counts as prepared. A false return ends the box here as Refused, so callers
  // only have to skip it.
  bool Prepare(std::size_t i) {
    Box& box = boxes_[i];
    if (box.job.prepare && !box.job.prepare(*box.driver, box.outcome.problem)) {
      End(i, BoxEnd::Refused);
      return false;
    }
    box.phase = Phase::Prepared;
    return true;
  }

  void ConfirmAndStart() {
    bool any_prepared = false;
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
      // Prepare stands on the left of the `||` on purpose: the other way round, the first prepared
      // box would short-circuit the call for all later ones.
      if (boxes_[i].phase == Phase::Connected) any_prepared = Prepare(i) || any_prepared;
    }
    // No question is asked when every box has failed, been refused or been cancelled.
    if (!any_prepared) return;
    view_.Pause();
    const Confirmation answer = run_.confirm();
    if (answer == Confirmation::Interrupted) take_interrupt();
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
      if (boxes_[i].phase != Phase::Prepared) continue;
      if (answer == Confirmation::Yes) {
        StartWork(i);
      } else {
        End(i, answer == Confirmation::No ? BoxEnd::NotStarted : BoxEnd::Cancelled);
      }
    }
  }

  // Ctrl-C: every box that can still stop stops; a burning box runs to its end.
  void Interrupt() {
    // Stays set for the rest of the run, so Connected and StartWork end a box instead of taking it
    // further.
    interrupted_ = true;
    view_.Pause();
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
      Box& box = boxes_[i];
      // These boxes have no run under way, so no result event would ever end them and the loop in
      // Run would not finish.
      if (box.phase == Phase::Connected || box.phase == Phase::Prepared) {
        End(i, BoxEnd::Cancelled);
        continue;
      }
      if (box.phase != Phase::Connecting && box.phase != Phase::Working) continue;
      if (box.driver->session().thread_state() == ThreadState::kIdle) continue;
      // An accepted request does not end the box: it keeps its phase until Pump takes the result.
      // After a refusal the run simply goes on.
      if (box.driver->session().RequestCancel()) {
        box.cancel_sent = true;
        view_.Note(i, kCancelling);
      } else {
        view_.Note(i, kBurningRefusal);
      }
    }
  }

  // Ends the box as Failed; BoxEnd::Refused is kept for the prepare hook.
  void Refuse(std::size_t i, const std::string& problem) {
    boxes_[i].outcome.problem = problem;
    End(i, BoxEnd::Failed);
  }

  // The one way to Done. The outcome is completed before the view sees it, and `verified` stays
  // empty unless a verify event came; one differing chunk makes it false.
  void End(std::size_t i, BoxEnd end) {
    Box& box = boxes_[i];
    box.phase = Phase::Done;
    box.outcome.end = end;
    box.outcome.seconds = seconds_since(box.start);
    if (box.verify_seen) box.outcome.verified = !box.verify_differs;
    view_.Ended(i, box.outcome);
  }

  const MultiBoxRun& run_;
  BoxView& view_;
  // Declared before boxes_, so it is destroyed after the drivers that were given it.
  Console silent_console_{nullptr, false};
  bool interrupted_ = false;
  std::vector<Box> boxes_;
};

// Only a Failed box shows its reason, the problem text before the run's own result text; the other
// ends show just their name.
std::string result_column(const BoxOutcome& outcome) {
  if (outcome.end == BoxEnd::Succeeded) return "ok";
  if (outcome.end != BoxEnd::Failed) return box_end_name(outcome.end);
  std::string text = outcome.problem.empty() ? outcome.result.result_text : outcome.problem;
  return "failed: " + normalise_line_ends(text);
}

std::string verified_column(const BoxOutcome& outcome) {
  if (!outcome.verified) return "-";
  return *outcome.verified ? "yes" : "no";
}

}  // namespace

const char* box_end_name(BoxEnd end) {
  switch (end) {
    case BoxEnd::Succeeded:
      return "succeeded";
    case BoxEnd::Failed:
      return "failed";
    case BoxEnd::Refused:
      return "refused";
    case BoxEnd::Cancelled:
      return "cancelled";
    case BoxEnd::NotStarted:
      return "not started";
    case BoxEnd::TimedOut:
      return "timed out";
  }
  return "failed";
}

std::optional<std::vector<BoxOutcome>> run_boxes(const MultiBoxRun& run, BoxView& view) {
  Runner runner(run, view);
  if (!runner.Open()) return std::nullopt;
  return runner.Run();
}

// The flag wins, then the device path, then the number: with both texts empty, port 3 gives
// "COM3".
std::string box_name(const std::string& port_flag, const LineSettings& line) {
  if (!port_flag.empty()) return port_flag;
  if (!line.device.empty()) return line.device;
  return "COM" + std::to_string(line.port);
}

// The widths are minimums: a longer port name is not cut but pushes its row to the right. The
// result, of any length, comes last.
void print_box_summary_table(std::FILE* out, const std::vector<BoxOutcome>& outcomes) {
  std::fprintf(out, "%-20s %-9s %-11s %-8s %s\n", "port", "time", "sent", "verified", "result");
  for (const BoxOutcome& outcome : outcomes) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", outcome.seconds);
    std::fprintf(out, "%-20s %-9s %-11s %-8s %s\n", outcome.port.c_str(), time,
                 format_bytes(outcome.bytes_sent).c_str(), verified_column(outcome).c_str(),
                 result_column(outcome).c_str());
  }
  std::fflush(out);
}

// A box the user declined (NotStarted) counts as a failure too; an empty list gives kExitOk.
int exit_code_for_boxes(const std::vector<BoxOutcome>& outcomes) {
  for (const BoxOutcome& outcome : outcomes) {
    if (outcome.end != BoxEnd::Succeeded) return kExitFailure;
  }
  return kExitOk;
}
