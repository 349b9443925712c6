#pragma once
// One box's session as the command line holds it: started with the settings
// file and the command line's flags over it, its worker's events handed over
// to the main thread, and each run's end turned into a RunResult with advice.
// The run engine (cli/run_engine.h) drives it; it shows nothing itself.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/line_options.h"
#include "cli/run_result.h"
#include "image/chunk.h"
#include "session/events.h"
#include "session/session.h"

class EventQueue;

class BoxSession {
 public:
  BoxSession();
  // Closes the session if the command has not; ends the process when a
  // worker does not stop (it is never killed).
  ~BoxSession();
  BoxSession(const BoxSession&) = delete;
  BoxSession& operator=(const BoxSession&) = delete;

  // start_session with the given settings file, then the flags over it.
  // Values of the file it cannot use are reported on standard error. False
  // (with the reason on standard error) when the file cannot be read, or a
  // settings file named on the command line does not exist.
  [[nodiscard]] bool Open(const LineOptions& options);

  // Another port for the next runs (only while no worker runs); false, with
  // the reason on standard error, when it names no single adapter present.
  [[nodiscard]] bool SetPort(const std::string& port);

  // Starts a run (the connect in `mode`, or the work) without waiting for
  // it. False when a worker is already running.
  [[nodiscard]] bool Start(RunKind run, int mode);
  // The next event of the running worker, or nothing within `wait`.
  std::optional<SessionEvent> NextEvent(std::chrono::milliseconds wait);
  // The run's result once its Result event came: waits for the worker to
  // end, and keeps the chunk list after a connect that succeeded.
  RunResult Conclude(const ResultEvent& done, bool cancel_sent);

  // Refusal texts of the file check since the last call.
  std::vector<std::string> TakeNotices();

  const ChunkList& chunks() const { return chunks_; }
  std::uint32_t protocol_version() const { return protocol_version_; }
  // The box's session: its selections, its link (tests give it a stream and a clock).
  Session& session() { return session_; }
  const Session& session() const { return session_; }

  // Ends the session; the settings file is never written. False when a
  // worker did not end in time.
  bool Close();

 private:
  std::shared_ptr<EventQueue> queue_;
  std::shared_ptr<std::vector<std::string>> notices_;
  bool open_ = false;
  ChunkList chunks_{};
  std::uint32_t protocol_version_ = 0;
  std::string line_source_;  // where the baud rate and parity come from
  // Last: destroyed first, so that its worker never outlives what the sink reaches.
  Session session_;
};

// The port as the user named it, or the one the settings chose.
std::string box_name(const std::string& port_flag, const LineSettings& line);
