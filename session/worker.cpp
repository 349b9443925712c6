// Starting, tracking and waiting for the one worker thread.
#include "session/worker.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "link/clock.h"
#include "session/context.h"
#include "session/failure_detail.h"

namespace {

// How long one wait on the completion signal lasts before the time-out is
// measured again through the clock seam (which tests may drive virtually).
constexpr auto kCompletionPollSlice = std::chrono::milliseconds(10);

// Completion of one worker run, signalled after its last message is posted.
class WorkerRun {
 public:
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    finished_cv_.notify_all();
  }

  bool WaitFor(std::uint32_t timeout_ms) {
    const std::uint32_t start = clock_tick_ms();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!finished_) {
      if (clock_tick_ms() - start >= timeout_ms) return false;
      finished_cv_.wait_for(lock, kCompletionPollSlice);
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
};

// The worker started last. Never destroyed: a worker that did not end in
// time may still be running while the process ends.
struct WorkerSlot {
  std::mutex mutex;
  std::shared_ptr<WorkerRun> run;
  std::thread thread;
};

WorkerSlot& worker_slot() {
  static WorkerSlot* slot = new WorkerSlot;
  return *slot;
}

// A worker's thread may not join itself (a sink that starts the next
// worker runs on the worker that is ending).
void release_thread(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

// Orders a cancel against the start of a burn: a cancel is either taken
// before the worker begins to burn, or refused. Never destroyed, like the slot.
std::mutex& burn_gate() {
  static std::mutex* gate = new std::mutex;
  return *gate;
}

int start_worker(ThreadState state, int (*body)()) {
  UpgradeContext* ctx = get_context();
  int expected = Idle;
  // Taking the state here refuses a second request before the worker runs.
  if (!ctx->thread_state.compare_exchange_strong(expected, state)) return 0;
  // Reset here rather than in the worker, so a cancel that arrives right
  // after the start is never lost.
  cancel_requested = 0;
  worker_clear_failure();

  WorkerSlot& slot = worker_slot();
  std::thread previous;
  bool started = true;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    previous = std::move(slot.thread);
    auto run = std::make_shared<WorkerRun>();
    try {
      slot.thread = std::thread([run, body] {
        body();
        run->Finish();
      });
      slot.run = std::move(run);
    } catch (const std::system_error&) {
      slot.run.reset();
      ctx->thread_state = Idle;
      started = false;
    }
  }
  // The previous worker has set Idle; it may still be posting its last message.
  release_thread(previous);
  return started ? 1 : 0;
}

}  // namespace

bool request_cancel() {
  std::lock_guard<std::mutex> lock(burn_gate());
  if (get_context()->thread_state.load() == Burning) return false;
  cancel_requested = 1;
  return true;
}

bool begin_burning() {
  std::lock_guard<std::mutex> lock(burn_gate());
  if (cancel_requested.load() != 0) return false;
  get_context()->thread_state = Burning;
  return true;
}

int start_connect_thread() { return start_worker(Connecting, connect_thread); }

int start_work_thread() { return start_worker(Working, work_thread); }

bool wait_for_worker(std::uint32_t timeout_ms) {
  WorkerSlot& slot = worker_slot();
  std::shared_ptr<WorkerRun> run;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    run = slot.run;
  }
  if (run && !run->WaitFor(timeout_ms)) return false;

  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (slot.run == run) {
      slot.run.reset();
      finished = std::move(slot.thread);
    }
  }
  release_thread(finished);
  return true;
}
