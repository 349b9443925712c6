#pragma once
// Drives the same session as the wizard: starts it with the settings and the
// command line's flags, runs the connect and work threads, and shows their
// messages on a Console while the main thread waits for the completion
// message. Ctrl-C cancels like the wizard's Cancel button, except while burning.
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
#include "session/messages.h"

class MessageQueue;

enum class RunOutcome { Succeeded, Failed, Cancelled, TimedOut };

struct RunResult {
  RunOutcome outcome = RunOutcome::Failed;
  // Identified from the result text the worker logged last; empty when the
  // failure left no text.
  std::optional<ErrorCode> code;
  std::string result_text;  // without line end
  // Why, beyond the result text: the port that is busy, the file that cannot be written.
  std::string detail;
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

  // Another port for the next runs (only while no worker runs).
  void SetPort(const std::string& port);

  // Connects in `mode` (kModeUpgrade, kModeDump); on success keeps a copy of
  // the chunk list and the protocol version.
  RunResult Connect(int mode);
  // Runs the upgrade or dump for the selections now in the session context.
  RunResult RunWork();

  // Refusal texts of the file check since the last call.
  std::vector<std::string> TakeNotices();

  const ChunkList& chunks() const { return chunks_; }
  std::uint32_t protocol_version() const { return protocol_version_; }

  // A run that has not ended this long after it started is cancelled and
  // counts as timed out (the soak's guard against hangs).
  void SetWatchdog(std::chrono::milliseconds limit) { watchdog_ = limit; }

  // Ends the session; the settings file is never written. False when a
  // worker did not end in time.
  bool Close();

 private:
  RunResult Drain(unsigned done_message);
  void Show(const WorkerMessage& message);
  void HandleInterrupt();
  void TrackOperation(const std::string& status);
  void PrepareProgressScale();

  Console& console_;
  std::shared_ptr<MessageQueue> queue_;
  std::shared_ptr<std::vector<std::string>> notices_;
  bool open_ = false;
  ChunkList chunks_{};
  std::uint32_t protocol_version_ = 0;
  std::optional<std::chrono::milliseconds> watchdog_;
  bool cancel_sent_ = false;
  // Scales the progress of the running work to bytes.
  std::vector<std::uint32_t> chunk_spans_;
  std::uint64_t burn_total_ = 0;
  int next_chunk_ = 0;
};

// Prints the result of a failed or cancelled run on standard error as
// "<what> Error: <text>" and gives the exit code: 130 cancelled, else 1.
int report_unsuccessful_run(const char* what, const RunResult& result);

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;
