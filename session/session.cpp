// The session object: its worker thread, its cancel and burn gate, its
// events.
#include "session/session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "protocol/protocol.h"
#include "session/worker.h"

namespace {

// How long one wait on the completion signal lasts before the time-out is
// measured again on the link's clock (which tests may drive virtually).
constexpr auto kCompletionPollSlice = std::chrono::milliseconds(10);

// A worker's thread may not join itself (a sink that starts the next run
// runs on the worker that is ending).
void release_thread(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace

// Completion of one worker run, signalled after its Result event.
class WorkerRun {
 public:
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    finished_cv_.notify_all();
  }

  bool WaitFor(Clock& clock, std::uint32_t timeout_ms) {
    const std::uint32_t start = clock.TickMs();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!finished_) {
      if (clock.TickMs() - start >= timeout_ms) return false;
      finished_cv_.wait_for(lock, kCompletionPollSlice);
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
};

// The worker started last and its completion.
class WorkerThread {
 public:
  std::mutex mutex;
  std::shared_ptr<WorkerRun> run;
  std::thread thread;
};

Session::Session() : worker_(std::make_unique<WorkerThread>()) {
  // The protocol's log lines become this session's Log events.
  stb_set_log_callback(link, [this](unsigned level, const char* text) { log_printf(*this, level, "%s", text); });
}

Session::~Session() {
  // Every wait on the box is bounded, so the join is too; a burn runs to its end.
  RequestCancel();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(worker_->mutex);
    thread = std::move(worker_->thread);
  }
  release_thread(thread);
}

void Session::SetEventSink(EventSink sink) {
  std::shared_ptr<const EventSink> next;
  if (sink) next = std::make_shared<const EventSink>(std::move(sink));
  std::lock_guard<std::mutex> lock(sink_mutex_);
  sink_ = std::move(next);
}

bool Session::HasEventSink() const {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  return sink_ != nullptr;
}

void Session::Emit(const SessionEvent& event) {
  // A sink swapped during the call finishes with the one it started with.
  std::shared_ptr<const EventSink> sink;
  {
    std::lock_guard<std::mutex> lock(sink_mutex_);
    sink = sink_;
  }
  if (sink) (*sink)(event);
}

void Session::EnterStep(SessionStep next, std::uint64_t total) {
  step = next;
  step_total_ = total;
}

void Session::BeginStep(SessionStep next, int chunk, std::uint64_t total) {
  EnterStep(next, total);
  Emit(StepEvent{next, chunk, total});
}

void Session::Notify(const std::string& text) const {
  if (notice_) notice_(text);
}

int Session::chunk_count() const { return std::min<int>(static_cast<int>(chunk_list.count), kMaxSessionChunks); }

int Session::ResetSelections() {
  const int last = std::min<int>(static_cast<int>(chunk_list.count), kSelectionSlots - 1);
  for (int slot = 0; slot <= last; ++slot) selections[slot].Clear();
  return 1;
}

std::string Session::failure_detail() const {
  std::lock_guard<std::mutex> lock(detail_mutex_);
  return failure_detail_;
}

void Session::set_failure_detail(const std::string& text) {
  std::lock_guard<std::mutex> lock(detail_mutex_);
  failure_detail_ = text;
}

int Session::StartWorker(ThreadState state, int (*body)(Session&)) {
  ThreadState expected = ThreadState::kIdle;
  // Taking the state here refuses a second request before the worker runs.
  if (!thread_state_.compare_exchange_strong(expected, state)) return 0;
  // Reset here rather than in the worker, so a cancel that arrives right
  // after the start is never lost.
  cancel_requested_ = 0;
  set_failure_detail("");
  run_device.clear();
  port_failure = PortOpenFailure{};
  step = SessionStep::kNone;
  step_total_ = 0;
  burn_started = false;

  std::thread previous;
  bool started = true;
  {
    std::lock_guard<std::mutex> lock(worker_->mutex);
    previous = std::move(worker_->thread);
    auto run = std::make_shared<WorkerRun>();
    try {
      worker_->thread = std::thread([this, run, body] {
        body(*this);
        run->Finish();
      });
      worker_->run = std::move(run);
    } catch (const std::system_error&) {
      worker_->run.reset();
      thread_state_ = ThreadState::kIdle;
      started = false;
    }
  }
  // The previous worker has set Idle; it may still be reporting its result.
  release_thread(previous);
  return started ? 1 : 0;
}

int Session::StartConnect() { return StartWorker(ThreadState::kConnecting, connect_thread); }

int Session::StartWork() { return StartWorker(ThreadState::kWorking, work_thread); }

bool Session::RequestCancel() {
  std::lock_guard<std::mutex> lock(burn_gate_);
  if (thread_state_.load() == ThreadState::kBurning) return false;
  cancel_requested_ = 1;
  return true;
}

bool Session::BeginBurning() {
  std::lock_guard<std::mutex> lock(burn_gate_);
  if (cancel_requested_.load() != 0) return false;
  thread_state_ = ThreadState::kBurning;
  return true;
}

void Session::EndRun() { thread_state_ = ThreadState::kIdle; }

bool Session::WaitForWorker(std::uint32_t timeout_ms) {
  std::shared_ptr<WorkerRun> run;
  {
    std::lock_guard<std::mutex> lock(worker_->mutex);
    run = worker_->run;
  }
  if (run && !run->WaitFor(link.clock(), timeout_ms)) return false;

  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(worker_->mutex);
    if (worker_->run == run) {
      worker_->run.reset();
      finished = std::move(worker_->thread);
    }
  }
  release_thread(finished);
  return true;
}

// A burn is never cut short; its waits on the box are bounded by the
// protocol, and the worker ends soon after it.
void Session::WaitWhileBurning() {
  while (thread_state() == ThreadState::kBurning) {
    if (WaitForWorker(kCloseWaitMs)) return;
  }
}

bool Session::Close() {
  if (thread_state() != ThreadState::kIdle && !RequestCancel()) WaitWhileBurning();
  // A worker is never killed: it ends on the cancel or outlives the wait.
  return WaitForWorker(kCloseWaitMs);
}
