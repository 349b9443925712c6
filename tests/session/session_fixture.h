#pragma once
// Shared pieces of the session tests: a message recorder standing in for the
// front end, a private folder, and a reset of the session's process state.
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

#include "session/messages.h"

// Records every worker message; waits for one with a generous real-time
// limit that only guards against a hung worker.
class MessageRecorder {
 public:
  // Called on the worker's thread for each message, after it is recorded.
  std::function<void(const WorkerMessage&)> on_message;

  void Install();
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
  void Record(WorkerMessage message);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WorkerMessage> messages_;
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
  WorkerGuard() = default;
  ~WorkerGuard();
  WorkerGuard(const WorkerGuard&) = delete;
  WorkerGuard& operator=(const WorkerGuard&) = delete;
};

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::string& path);

// Back to the state of a freshly started program: no context, no sink, no
// stream, default line settings, protocol version 0.
void reset_session_state();

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  MessageRecorder recorder;
  TempFolder folder;
};
