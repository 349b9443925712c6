#pragma once
// One box's session: its link, its line settings, its chunk list and
// selections, its cancel flag and burn total, and the worker thread that
// runs connect, upgrade and dump for it. Two sessions in one process share
// nothing; each reports through its own event sink (session/events.h).
//
// Threads: the front end's thread sets the settings and selections and
// starts runs; while a worker runs, only the worker touches the link, the
// chunk list, the selections and the run's results, and the front end reads
// them again after the run's Result event. Only the members marked atomic or
// guarded may be touched from another thread during a run.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image/chunk.h"
#include "link/error_code.h"
#include "link/parity.h"
#include "protocol/box_link.h"
#include "session/events.h"
#include "session/file_refusal.h"

enum class ThreadState : int { kIdle = 0, kConnecting = 1, kWorking = 2, kBurning = 3 };

// kModeVerify reads back what an upgrade with the selections leaves and
// compares it with the file (a run of the command line's own).
enum OperationMode : int { kModeUpgrade = 0, kModeDump = 1, kModeVerify = 2 };

constexpr int kSelectionSlots = 16;  // slot 0 the whole flash, slot k chunk k - 1
constexpr int kMaxChunkMaskIds = 16;

constexpr int kDefaultPort = 1;
constexpr int kDefaultBaud = 115200;

// Fixed waits of the exchange with the box.
constexpr std::uint32_t kAfterSyncWaitMs = 100;
constexpr std::uint32_t kAfterChunkTransferWaitMs = 500;
constexpr std::uint32_t kBeforeChunkTransferWaitMs = 100;
constexpr std::uint32_t kCloseWaitMs = 10000;

class CompressionCache;

struct FileSelection {
  std::string path;
  std::int32_t file_offset = 0;
  std::int32_t file_length = 0;
  std::uint8_t has_header = 0;

  void Clear() { *this = FileSelection{}; }
};

// The serial line of the box; `device`, when set, is opened instead of port `port`.
struct LineSettings {
  int port = kDefaultPort;
  int baud = kDefaultBaud;
  int parity = kDefaultParity;
  std::string device;
};

// Refusals of the file check (the wizard shows a message box, the command
// line writes to standard error). Called on the caller's thread.
using NoticeCallback = std::function<void(const std::string& text)>;

class WorkerThread;

class Session {
 public:
  Session();
  // Cancels a running worker and waits for it to end (a burn to its end;
  // every wait on the box is bounded). Front ends that must not wait longer
  // than kCloseWaitMs call Close() first and end the process when it fails.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // ---- set by the front end while no worker runs -------------------------
  LineSettings line;
  int mode = kModeUpgrade;
  std::uint32_t warning_level = 0;   // log lines below it are not reported
  int transfer_format2 = 1;          // raw dialect of a box that reports no version
  // The box reported no version: protocol_version came from transfer_format2.
  bool protocol_version_assumed = false;
  std::vector<std::uint32_t> chunk_mask;  // ChunkMask ids, at most 16
  FileSelection selections[kSelectionSlots];
  // An upgrade reads back the chunks it sent once the burn has succeeded,
  // before the reboot, and leaves a box whose flash differs unrebooted.
  bool verify_after_burn = false;
  // An upgrade moves, instead of sending, each chunk whose record in the box
  // already matches the file's header (upgrade_plan.h); with nothing left to
  // send it writes nothing and only reboots the box.
  bool skip_unchanged = false;
  // Where chunk images are compressed; nullptr: the process's shared cache.
  CompressionCache* compression_cache = nullptr;

  // Where the session's events go; an empty sink drops them.
  void SetEventSink(EventSink sink);
  // Whether a sink is installed, so that senders build no text for nobody.
  bool HasEventSink() const;
  void Emit(const SessionEvent& event);
  // Makes `step` the running step (the one progress and a failure belong to)
  // and reports it.
  void BeginStep(SessionStep step, int chunk = -1, std::uint64_t total = 0);
  // The same without the report: progress may be reported for the step
  // before it is announced (the burn's bar is reset before its status line).
  void EnterStep(SessionStep step, std::uint64_t total);
  std::uint64_t step_total() const { return step_total_; }
  void SetNoticeCallback(NoticeCallback callback) { notice_ = std::move(callback); }
  void Notify(const std::string& text) const;
  // Why the last file check refused its file (rule kNone after an
  // accepted one); set before the refusal's notice goes out.
  FileRefusal file_refusal;

  // The link to the box: its clock (tests give a virtual one), an attached
  // stream in the port's place, the protocol version in use.
  BoxLink link;

  // ---- what the last connect found; read after its Result event ----------
  std::uint32_t protocol_version = 0;
  ChunkList chunk_list{};
  char boot_version[16] = {};
  // Chunks of chunk_list whose id is in chunk_mask, marked at each connect.
  bool chunk_masked[kChunkListCapacity] = {};
  // Chunks of the list the session works with, never more than the
  // selection slots hold.
  int chunk_count() const;
  // Clears slots 0 to chunk_count(). Returns 1.
  int ResetSelections();

  // ---- runs --------------------------------------------------------------
  // 1 started, 0 refused because a worker runs. The state is taken and the
  // cancel flag cleared before the thread exists, so neither a second
  // request nor a cancel right after the start can slip past.
  int StartConnect();
  int StartWork();
  ThreadState thread_state() const { return thread_state_.load(); }
  // Asks the running worker to stop. Refused (false) once the worker has
  // begun to burn: a burn runs to its end. A cancel taken here before the
  // burn keeps the worker from starting it, so the box keeps its flash.
  bool RequestCancel();
  bool cancel_requested() const { return cancel_requested_.load() != 0; }
  // The worker's step from Working to Burning; false (and no step) when a
  // cancel was taken before it.
  bool BeginBurning();
  // The worker's last step before its Result event: no worker runs any more.
  void EndRun();
  // True when no worker runs or the running one ended within the time-out
  // (measured on the link's clock); a worker that ended is joined.
  bool WaitForWorker(std::uint32_t timeout_ms);
  // The end of a session for a front end: cancels a running worker and
  // waits up to kCloseWaitMs, and for as long as a burn lasts. False when
  // the worker did not end in time (it is never killed).
  bool Close();

  // ---- the run's bookkeeping, written by its worker -----------------------
  // Bytes the box burns: the span of every chunk sent or moved.
  std::uint32_t transfer_total = 0;
  // The step running now, the one a failure is reported against.
  SessionStep step = SessionStep::kNone;
  // The box was asked to burn in this run: from then on the burn's own
  // result is the run's result, and no cancel is taken.
  bool burn_started = false;
  // Bytes the last dump put in its file; 0 when it wrote none.
  std::uint64_t last_dump_size() const { return dump_size_.load(); }
  void set_dump_size(std::uint64_t bytes) { dump_size_ = bytes; }
  // The device the run opened (or tried to), and why it did not open.
  std::string run_device;
  PortOpenFailure port_failure;
  // Why the last run failed, beyond its result code's text.
  std::string failure_detail() const;
  void set_failure_detail(const std::string& text);

 private:
  int StartWorker(ThreadState state, int (*body)(Session&));
  void WaitWhileBurning();

  std::uint64_t step_total_ = 0;
  std::atomic<ThreadState> thread_state_{ThreadState::kIdle};
  std::atomic<int> cancel_requested_{0};
  std::atomic<std::uint64_t> dump_size_{0};
  std::mutex burn_gate_;  // orders a cancel against the start of a burn
  mutable std::mutex detail_mutex_;
  std::string failure_detail_;
  mutable std::mutex sink_mutex_;
  std::shared_ptr<const EventSink> sink_;
  NoticeCallback notice_;
  std::unique_ptr<WorkerThread> worker_;
};
