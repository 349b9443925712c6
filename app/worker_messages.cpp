#include "session/messages.h"

#include <memory>
#include <mutex>
#include <utility>

namespace {

// The sink is swapped by the front end's thread and called on the worker's;
// the shared pointer lets a post finish with the sink it started with.
std::mutex sink_mutex;
std::shared_ptr<const MessageSink> installed_sink;

std::shared_ptr<const MessageSink> current_sink() {
  std::lock_guard<std::mutex> lock(sink_mutex);
  return installed_sink;
}

}  // namespace

void session_set_message_sink(MessageSink sink) {
  std::shared_ptr<const MessageSink> next;
  if (sink) next = std::make_shared<const MessageSink>(std::move(sink));
  std::lock_guard<std::mutex> lock(sink_mutex);
  installed_sink = std::move(next);
}

bool session_post(WorkerMessage message) {
  const std::shared_ptr<const MessageSink> sink = current_sink();
  if (!sink) return false;
  (*sink)(std::move(message));
  return true;
}

bool session_has_message_sink() { return current_sink() != nullptr; }
