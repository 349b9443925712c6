#include "app/worker_messages.h"

#include <type_traits>
#include <variant>

#include "app/shared/settings.h"
#include "app/shared/setup_hints.h"

namespace {

// Where the wizard's baud rate and parity come from: the Connect page only
// shows them (its lists cannot be changed), so the file is what to edit.
std::string wizard_line_source() { return "Baud and Parity in the settings file " + settings_path(); }

WorkerMessage text_message(unsigned id, const std::string& text) {
  return WorkerMessage{id, 0, 0, text.substr(0, kTextBlockChars), {}, false};
}

// Why the run failed, beyond its result text, and what to do about it.
std::string failure_text(const ResultEvent& result) {
  const std::string hint = wizard_hint(result);
  if (hint.empty()) return result.detail;
  // The port's advice restates the port's problem: said once.
  if (result.step == SessionStep::kOpenPort) return hint;
  return result.detail.empty() ? hint : result.detail + "\n" + hint;
}

WorkerMessage result_message(const ResultEvent& result) {
  if (result.run == RunKind::kConnect) {
    // A connect failure the user can act on gets a message box; its text is the advice.
    const std::string hint = wizard_hint(result);
    if (result.ok() || hint.empty()) return WorkerMessage{WM_CONNECT_DONE, result.ok() ? 1 : 0, 0, {}, {}, false};
    return WorkerMessage{WM_CONNECT_DONE, 0, 0, result.text + "\n" + failure_text(result), {}, false};
  }
  return WorkerMessage{WM_TASK_DONE, result.ok() ? 0 : 1, result.cancelled ? 1 : 0,
                       result.ok() ? result.detail : failure_text(result), result.text, result.burn_started};
}

}  // namespace

std::string wizard_hint(const ResultEvent& result) {
  if (result.ok() || result.cancelled) return "";
  if (result.step == SessionStep::kOpenPort && result.port_failure.error != PortOpenError::kNone) {
    return port_problem_hint(FrontEnd::kWizard, result.device, result.port_failure, gather_device_facts(result.device));
  }
  if (result.step == SessionStep::kHandshake && result.code == kErrNoTarget) {
    return no_box_checklist(FrontEnd::kWizard, result.device, LineSource{result.baud, result.parity, wizard_line_source()});
  }
  return "";
}

std::optional<WorkerMessage> worker_message_for(const SessionEvent& event) {
  return std::visit(
      [](const auto& e) -> std::optional<WorkerMessage> {
        using Event = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Event, StatusEvent>) {
          return text_message(WM_STATUS_LINE, e.text);
        } else if constexpr (std::is_same_v<Event, LogEvent>) {
          return text_message(WM_LOG_TEXT, e.text);
        } else if constexpr (std::is_same_v<Event, ProgressEvent>) {
          return WorkerMessage{WM_PROGRESS, e.percent, 0, {}, {}, false};
        } else if constexpr (std::is_same_v<Event, StepEvent>) {
          if (e.step != SessionStep::kBurn) return std::nullopt;
          return WorkerMessage{WM_BURN_BEGIN, 0, 0, {}, {}, false};
        } else if constexpr (std::is_same_v<Event, ResultEvent>) {
          return result_message(e);
        } else {
          return std::nullopt;  // the wizard has no read-back of its own
        }
      },
      event);
}
