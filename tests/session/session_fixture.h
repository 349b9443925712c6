#pragma once
// Shared pieces of the session tests: a session, a recorder of its events
// standing in for the front end, a scripted line in its port's place, and a
// private folder. Nothing outside the session needs resetting between cases.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/worker_messages.h"
#include "link/clock.h"
#include "session/session.h"
#include "tests/support/scripted_peer.h"

// Records every event of a session, and the window message the wizard makes
// of it (so that order and parameters read as the wizard sees them); waits
// for one with a generous real-time limit that only guards against a hung
// worker.
class MessageRecorder {
 public:
  // Called on the worker's thread for each message, after it is recorded.
  std::function<void(const WorkerMessage&)> on_message;

  void Install(Session& session);
  std::vector<SessionEvent> Events();
  // The last Result event, if any.
  std::optional<ResultEvent> Result();
  std::optional<WorkerMessage> WaitFor(unsigned message,
                                       std::chrono::milliseconds limit = std::chrono::seconds(60));
  std::vector<WorkerMessage> Messages();
  std::vector<std::string> StatusLines();
  // Every text in order: status lines and log texts alike.
  std::vector<std::string> Texts();
  bool HasText(const std::string& text);
  int Count(unsigned message);
  void Clear();

 private:
  void Record(const SessionEvent& event);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WorkerMessage> messages_;
  std::vector<SessionEvent> events_;
};

// A folder of the test's own, removed with its content afterwards.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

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

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Session session;
  MessageRecorder recorder;
  TempFolder folder;
};
