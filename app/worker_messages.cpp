#include "app/worker_messages.h"

#include <type_traits>
#include <variant>

namespace {

WorkerMessage text_message(unsigned id, const std::string& text) {
  return WorkerMessage{id, 0, 0, text.substr(0, kTextBlockChars)};
}

WorkerMessage result_message(const ResultEvent& result) {
  if (result.run == RunKind::kConnect) return WorkerMessage{WM_CONNECT_DONE, result.ok() ? 1 : 0, 0, {}};
  return WorkerMessage{WM_TASK_DONE, result.ok() ? 0 : 1, result.cancelled ? 1 : 0, result.detail};
}

}  // namespace

std::optional<WorkerMessage> worker_message_for(const SessionEvent& event) {
  return std::visit(
      [](const auto& e) -> std::optional<WorkerMessage> {
        using Event = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Event, StatusEvent>) {
          return text_message(WM_STATUS_LINE, e.text);
        } else if constexpr (std::is_same_v<Event, LogEvent>) {
          return text_message(WM_LOG_TEXT, e.text);
        } else if constexpr (std::is_same_v<Event, ProgressEvent>) {
          return WorkerMessage{WM_PROGRESS, e.percent, 0, {}};
        } else if constexpr (std::is_same_v<Event, StepEvent>) {
          if (e.step != SessionStep::kBurn) return std::nullopt;
          return WorkerMessage{WM_BURN_BEGIN, 0, 0, {}};
        } else if constexpr (std::is_same_v<Event, ResultEvent>) {
          return result_message(e);
        } else {
          return std::nullopt;  // the wizard has no read-back of its own
        }
      },
      event);
}
