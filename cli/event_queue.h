#pragma once
// Hands the worker's messages over to the main thread, in the order posted.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "session/messages.h"

class MessageQueue {
 public:
  void Push(WorkerMessage message);
  // The oldest message, or nothing when none arrived within `wait`.
  std::optional<WorkerMessage> PopFor(std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<WorkerMessage> messages_;
};
