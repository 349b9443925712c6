#pragma once
// Shared pieces of the session tests: a session, a recorder of its events
// standing in for the front end, a scripted line in its port's place, a
// private folder, and the runs as a front end starts them. Nothing outside
// the session needs resetting between cases.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "emulator/firmware_builder.h"
#include "link/clock.h"
#include "session/events.h"
#include "session/session.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_folder.h"

// Far beyond any run here, in virtual time or over a terminal: only a guard
// against a hung worker, never a measure of one.
constexpr std::chrono::seconds kRunLimit{60};

// Records every event of a session, standing in for a front end, and waits
// for a run's result.
class EventRecorder {
 public:
  // Called on the worker's thread for each event, after it is recorded.
  std::function<void(const SessionEvent&)> on_event;

  void Install(Session& session);
  std::vector<SessionEvent> Events();
  // Every event of type E, in order.
  template <typename E>
  std::vector<E> All() {
    std::vector<E> found;
    for (const SessionEvent& event : Events()) {
      if (const auto* e = std::get_if<E>(&event)) found.push_back(*e);
    }
    return found;
  }
  // The last Result event, if any.
  std::optional<ResultEvent> Result();
  // The first result of a `run` kind, once it has come.
  std::optional<ResultEvent> WaitForResult(RunKind run, std::chrono::milliseconds limit = kRunLimit);
  int ResultCount(RunKind run);
  int StepCount(SessionStep step);
  std::vector<std::string> StatusLines();
  // Every text in order: status lines and log texts alike.
  std::vector<std::string> Texts();
  bool HasText(const std::string& text);
  void Clear();

 private:
  void Record(const SessionEvent& event);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SessionEvent> events_;
};

bool is_step(const SessionEvent& event, SessionStep step);
// The text of a status line, or nullptr for every other event.
const std::string* status_text(const SessionEvent& event);

// Declared after the streams and clocks a worker uses, so that it is
// destroyed first: cancels a worker a failed test left running and waits
// for it before those objects go away.
class WorkerGuard {
 public:
  explicit WorkerGuard(Session& session) : session_(session) {}
  ~WorkerGuard();
  WorkerGuard(const WorkerGuard&) = delete;
  WorkerGuard& operator=(const WorkerGuard&) = delete;

 private:
  Session& session_;
};

// A scripted peer in the link's port place, on a virtual clock of its own.
class SessionLine {
 public:
  explicit SessionLine(Link& link) : link_(link) {
    link.SetClock(&clock);
    link.Attach(&peer);
  }
  ~SessionLine() {
    link_.Attach(nullptr);
    link_.SetClock(nullptr);
  }
  SessionLine(const SessionLine&) = delete;
  SessionLine& operator=(const SessionLine&) = delete;

  VirtualClock clock;
  ScriptedPeer peer{clock};

 private:
  Link& link_;
};

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::string& path);

// Runs a connect to whatever serves the session's link and waits for the
// worker's end; the test fails unless the connect succeeds.
void connect(Session& session, EventRecorder& recorder, std::chrono::milliseconds limit = kRunLimit);
// Writes a firmware file of `file_chunks` to `path` and has it checked for
// the box as the Select page does; the test fails unless the check passes.
void choose_firmware(Session& session, const std::string& path, const std::vector<emu::ChunkSpec>& file_chunks);
// Runs the upgrade, dump or verify the session is set up for, with a fresh
// record, and returns its result once the worker has ended (a failed one,
// after a failure of the test, when none came).
ResultEvent run_work(Session& session, EventRecorder& recorder, std::chrono::milliseconds limit = kRunLimit);

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Session session;
  EventRecorder recorder;
  TempFolder folder{"session-test"};
};
