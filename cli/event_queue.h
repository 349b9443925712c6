#pragma once
// Hands the session's events over from its worker to the main thread, in the
// order they were sent.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "session/events.h"

class EventQueue {
 public:
  void Push(SessionEvent event);
  // The oldest event, or nothing when none arrived within `wait`.
  std::optional<SessionEvent> PopFor(std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<SessionEvent> events_;
};
