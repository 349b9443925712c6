/*
 * Drives one job per box from a single thread: a loop polls the sessions' events without blocking,
 * moves each box through its phases and sleeps only when nothing arrived. A box connects, is
 * prepared, perhaps waits for the shared confirmation, works and is done; a job without a connect
 * or without work skips that part. Results from the session are merged into the box's own result,
 * which gathers counts and verdicts from the events of both runs. Ctrl-C, the watchdog, a refusal
 * and a normal finish all lead through the same ending step, which sets the outcome and tells the
 * view.
 */
#include "cli/run_engine.h"

#include <thread>
#include <variant>

#include "cli/interrupt.h"
#include "session/session.h"

namespace {

// How long the main thread rests when no box had an event.
constexpr std::chrono::milliseconds kIdleWait{10};
// After the watchdog has cancelled, the worker gets as long to stop as the
// close handling would give it.
constexpr std::chrono::milliseconds kCancelGrace{kCloseWaitMs};
constexpr char kWorkerRunning[] = "A worker is already running.";
constexpr char kWorkerDidNotEnd[] = "the worker did not end after the cancel";
constexpr char kRunTooLong[] = "The run did not end in time: cancelling.";

enum class Phase { Connecting, Connected, Prepared, Working, Done };

using Clock = std::chrono::steady_clock;

struct Box {
  BoxSession* session = nullptr;
  BoxJob job;
  Phase phase = Phase::Connecting;
  // Set once the session accepted a Ctrl-C cancel; the watchdog's own cancel leaves it false. It
  // is handed to Conclude with the run's result.
  bool cancel_sent = false;
  Clock::time_point start;      // of the job
  Clock::time_point run_start;  // of the running connect or work
  bool watchdog_fired = false;
  std::uint64_t send_step_done = 0;  // the running send step's last count
  RunResult result;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class Engine {
 public:
  Engine(const JobRun& run, BoxView& view) : run_(run), view_(view) {
    boxes_.resize(run_.boxes.size());
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
      boxes_[i].session = run_.boxes[i];
      boxes_[i].job = run_.job_for(i);
      // The name list may be shorter than the box list; a box past its end gets an empty port.
      boxes_[i].result.port = i < run_.names.size() ? run_.names[i] : std::string();
    }
  }

  std::vector<RunResult> Run() {
    // A stop asked for before anything started ends every box at once.
    interrupted_ = take_interrupt();
    for (std::size_t i = 0; i < boxes_.size(); ++i) Begin(i);
    bool confirmation_due = static_cast<bool>(run_.confirm);
    while (!AllDone()) {
      if (take_interrupt()) Interrupt();
      const bool any_event = Pump();
      // Runs after Pump, so a result that has already arrived is taken before the time limit is
      // tested.
      Watch();
      // Waits for the slowest connect, so that one question covers all boxes that got through;
      // boxes that failed are already Done and hold nothing up.
      if (confirmation_due && NoneConnecting()) {
        confirmation_due = false;
        ConfirmAndStart();
      }
      view_.Tick();
      if (!any_event) std::this_thread::sleep_for(kIdleWait);
    }
    view_.Pause();
    std::vector<RunResult> results;
    for (Box& box : boxes_) results.push_back(box.result);
    return results;
  }

 private:
  void Begin(std::size_t i) {
    Box& box = boxes_[i];
    box.start = Clock::now();
    box.result.started_at = std::chrono::system_clock::now();
    if (interrupted_) return End(i, RunOutcome::Cancelled);
    if (!box.job.connect) {
      box.phase = Phase::Connected;
      return Connected(i);
    }
    StartRun(i, RunKind::kConnect, Phase::Connecting);
  }

  // Serves the connect and the work alike. The cancel flag, the watchdog and its clock start
  // afresh, so the time limit holds for each run, not for the job as a whole.
  void StartRun(std::size_t i, RunKind kind, Phase phase) {
    Box& box = boxes_[i];
    if (interrupted_) return End(i, RunOutcome::Cancelled);
    box.cancel_sent = false;
    box.watchdog_fired = false;
    box.run_start = Clock::now();
    if (!box.session->Start(kind, box.job.mode)) return Refuse(i, kWorkerRunning);
    box.phase = phase;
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

  static bool Running(const Box& box) { return box.phase == Phase::Connecting || box.phase == Phase::Working; }

  // Every event that has arrived, box by box; true when there was one.
  bool Pump() {
    bool any = false;
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
      // Tested again after each event, since Take may end the box or start its work; what a
      // finished box still sends is left unread.
      while (Running(boxes_[i])) {
        std::optional<SessionEvent> event = boxes_[i].session->NextEvent(std::chrono::milliseconds(0));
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
    Keep(box, box.session->Conclude(*done, box.cancel_sent));
    // Comes before the outcome test: a run that reports within the grace period counts as timed
    // out even if it succeeded.
    if (box.watchdog_fired) return End(i, RunOutcome::TimedOut);
    if (box.result.outcome != RunOutcome::Succeeded) return End(i, box.result.outcome);
    if (done->run == RunKind::kConnect) return Connected(i);
    if (box.job.finish && !box.job.finish(*box.session, box.result.problem)) return End(i, RunOutcome::Failed);
    End(i, RunOutcome::Succeeded);
  }

  // The run's result, with what the job gathered over all its runs.
  static void Keep(Box& box, RunResult run) {
    run.port = box.result.port;
    run.started_at = box.result.started_at;
    run.bytes_sent = box.result.bytes_sent;
    run.chunk_actions = std::move(box.result.chunk_actions);
    run.verdicts = std::move(box.result.verdicts);
    run.problem = std::move(box.result.problem);
    box.result = std::move(run);
  }

  static void Count(Box& box, const SessionEvent& event) {
    if (const auto* step = std::get_if<StepEvent>(&event)) {
      box.send_step_done = 0;
      const bool on_chunk = step->step == SessionStep::kSendChunk || step->step == SessionStep::kMoveChunk ||
                            step->step == SessionStep::kSkipChunk;
      if (on_chunk) box.result.chunk_actions.push_back({step->chunk, step->step, 0});
    } else if (const auto* progress = std::get_if<ProgressEvent>(&event)) {
      // The done count is a running total within the step, so only its growth is added: reports of
      // 100, 250 and 250 add 100, 150 and 0.
      if (progress->step == SessionStep::kSendChunk && progress->done > box.send_step_done) {
        const std::uint64_t more = progress->done - box.send_step_done;
        box.result.bytes_sent += more;
        if (!box.result.chunk_actions.empty()) box.result.chunk_actions.back().bytes += more;
        box.send_step_done = progress->done;
      }
    } else if (const auto* verify = std::get_if<VerifyEvent>(&event)) {
      box.result.verdicts.push_back(*verify);
    }
  }

  void Connected(std::size_t i) {
    Box& box = boxes_[i];
    box.phase = Phase::Connected;
    if (interrupted_) return End(i, RunOutcome::Cancelled);
    // Without a confirmation there is nothing to wait for: the box goes on at once.
    if (run_.confirm && box.job.work) return;
    if (Prepare(i)) StartWork(i);
  }

  bool Prepare(std::size_t i) {
    Box& box = boxes_[i];
    if (box.job.prepare && !box.job.prepare(*box.session, box.result.problem)) {
      End(i, RunOutcome::Refused);
      return false;
    }
    box.phase = Phase::Prepared;
    return true;
  }

  void StartWork(std::size_t i) {
    // A connect-only job ends here as a success, and never waits for the confirmation, since
    // Connected holds back only boxes that have work.
    if (!boxes_[i].job.work) return End(i, RunOutcome::Succeeded);
    StartRun(i, RunKind::kWork, Phase::Working);
  }

  void ConfirmAndStart() {
    bool any_prepared = false;
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
      // Prepare stands on the left of || so that it runs for every connected box; the other way
      // round, the first success would skip the rest.
      if (boxes_[i].phase == Phase::Connected) any_prepared = Prepare(i) || any_prepared;
    }
    if (!any_prepared) return;
    view_.Pause();
    const Confirmation answer = run_.confirm();
    // The prompt's interrupt is used up here, as the boxes are ended as Cancelled below; otherwise
    // the loop would handle it again.
    if (answer == Confirmation::Interrupted) take_interrupt();
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
      if (boxes_[i].phase != Phase::Prepared) continue;
      if (answer == Confirmation::Yes) {
        StartWork(i);
      } else {
        End(i, answer == Confirmation::No ? RunOutcome::NotStarted : RunOutcome::Cancelled);
      }
    }
  }

  // Ctrl-C: every box that can still stop stops; a burning box runs to its end.
  void Interrupt() {
    // Stays set, so a box whose connect still succeeds ends as Cancelled in Connected instead of
    // going on to its work.
    interrupted_ = true;
    view_.Pause();
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
      Box& box = boxes_[i];
      if (box.phase == Phase::Connected || box.phase == Phase::Prepared) {
        End(i, RunOutcome::Cancelled);
        continue;
      }
      if (!Running(box) || box.session->session().thread_state() == ThreadState::kIdle) continue;
      // Refused once the worker has begun to burn, also when it does so right
      // after the state was read above.
      if (box.session->session().RequestCancel()) {
        box.cancel_sent = true;
        view_.Note(i, kCancelling);
      } else {
        view_.Note(i, kBurningRefusal);
      }
    }
  }

  void Watch() {
    if (!run_.watchdog) return;
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
      Box& box = boxes_[i];
      if (!Running(box)) continue;
      // With a limit of 60 s, the cancel goes out just after 60 s and the box is given up
      // kCancelGrace later, even if its worker still runs.
      const auto elapsed = Clock::now() - box.run_start;
      if (!box.watchdog_fired && elapsed > *run_.watchdog) {
        box.watchdog_fired = true;
        // Refused while the box burns, as every cancel is: the grace below still bounds the wait.
        box.session->session().RequestCancel();
        view_.Note(i, kRunTooLong);
      }
      if (box.watchdog_fired && elapsed > *run_.watchdog + kCancelGrace) {
        box.result.worker_still_running = true;
        // A code kept from the earlier connect would pass for the result of this run.
        box.result.code.reset();
        box.result.result_text = kWorkerDidNotEnd;
        End(i, RunOutcome::TimedOut);
      }
    }
  }

  void Refuse(std::size_t i, const std::string& problem) {
    boxes_[i].result.problem = problem;
    boxes_[i].result.result_text = problem;
    End(i, RunOutcome::Failed);
  }

  // The only way into Done, which makes Pump, Watch and Interrupt pass the box over. The time
  // spans the whole job, from Begin.
  void End(std::size_t i, RunOutcome outcome) {
    Box& box = boxes_[i];
    box.phase = Phase::Done;
    box.result.outcome = outcome;
    box.result.seconds = seconds_since(box.start);
    box.result.ended_at = std::chrono::system_clock::now();
    // Without verdicts, verified is not touched; one kDiffers among them is enough to make it
    // false.
    if (!box.result.verdicts.empty()) {
      bool differs = false;
      for (const VerifyEvent& verdict : box.result.verdicts) differs = differs || verdict.verdict == ChunkVerdict::kDiffers;
      box.result.verified = !differs;
    }
    view_.Ended(i, box.result);
  }

  const JobRun& run_;
  BoxView& view_;
  bool interrupted_ = false;
  std::vector<Box> boxes_;
};

}  // namespace

std::vector<RunResult> run_job(const JobRun& run, BoxView& view) { return Engine(run, view).Run(); }
