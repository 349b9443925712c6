/*
 * A mutex guards the queue; Push wakes one waiter, PopFor takes the front.
 */
#include "cli/event_queue.h"

#include <utility>

void EventQueue::Push(SessionEvent event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  arrived_.notify_one();
}

std::optional<SessionEvent> EventQueue::PopFor(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate also catches events pushed before the wait and ignores spurious wakeups.
  if (!arrived_.wait_for(lock, wait, [this] { return !events_.empty(); })) return std::nullopt;
  SessionEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}
