#include "cli/session_driver.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/session_lifecycle.h"
#include "app/settings.h"
#include "cli/interrupt.h"
#include "cli/message_queue.h"
#include "cli/result_codes.h"
#include "session/context.h"
#include "session/failure_detail.h"
#include "session/file_check.h"
#include "session/worker.h"

namespace {

constexpr std::chrono::milliseconds kPollInterval{50};
// After the watchdog has cancelled, the worker gets as long to stop as the
// close handling would give it.
constexpr std::chrono::milliseconds kCancelGrace{kCloseWaitMs};

// The status lines that tell which operation the progress belongs to.
constexpr std::string_view kStatusSendAddress = "Send Address..";
constexpr std::string_view kStatusDownloadPrefix = "Download Chunk:";
constexpr std::string_view kStatusMovePrefix = "Move Chunk:";
constexpr std::string_view kStatusBurn = "Burn Flash, DO NOT power off!";
constexpr std::string_view kStatusDump = "Dump All Chunk";

constexpr char kBurningRefusal[] = "Burning flash: cannot cancel now, do not power off.";

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

SessionDriver::SessionDriver(Console& console)
    : console_(console),
      queue_(std::make_shared<MessageQueue>()),
      notices_(std::make_shared<std::vector<std::string>>()) {}

SessionDriver::~SessionDriver() {
  if (open_ && !Close()) {
    std::fprintf(stderr, "The worker did not stop in time; ending the program.\n");
    std::fflush(nullptr);
    std::_Exit(kExitFailure);
  }
}

namespace {

// A note on a value that a flag replaces says nothing about this run.
bool flag_replaces(const LineOptions& options, const std::string& key) {
  if (key == "Port") return !options.port.empty();
  if (key == "Baud") return options.baud.has_value();
  if (key == "Parity") return options.parity.has_value();
  if (key == "WarningLevel") return options.warning_level.has_value();
  return false;
}

// The settings file's problems on standard error; false when the run cannot go on.
bool report_settings(const LineOptions& options) {
  const SettingsReport& report = settings_report();
  if (!report.error.empty()) {
    std::fprintf(stderr, "%s\n", report.error.c_str());
    return false;
  }
  if (!report.file_found && !options.settings_file.empty() && !options.settings_file_optional) {
    std::fprintf(stderr, "The settings file %s does not exist.\n", options.settings_file.c_str());
    return false;
  }
  for (const SettingsNote& note : report.notes) {
    if (!flag_replaces(options, note.key)) std::fprintf(stderr, "%s\n", note.text.c_str());
  }
  return true;
}

}  // namespace

bool SessionDriver::Open(const LineOptions& options) {
  if (!options.settings_file.empty()) settings_set_path(options.settings_file);
  start_session();
  if (!report_settings(options)) {
    end_session(SettingsOnClose::kLeave);
    return false;
  }
  // The sink and the notice callback own what they fill, so a message that a
  // late worker posts never reaches a destroyed queue.
  session_set_message_sink([queue = queue_](WorkerMessage message) { queue->Push(std::move(message)); });
  session_set_notice_callback([notices = notices_](const std::string& text) { notices->push_back(text); });
  apply_line_options(options);
  open_ = true;
  return true;
}

bool SessionDriver::Close() {
  if (!open_) return true;
  open_ = false;
  const bool ended = end_session(SettingsOnClose::kLeave);
  if (ended) {
    session_set_message_sink(nullptr);
    session_set_notice_callback(nullptr);
  }
  return ended;
}

void SessionDriver::SetPort(const std::string& port) {
  LineOptions options;
  options.port = port;
  apply_line_options(options);
}

std::vector<std::string> SessionDriver::TakeNotices() { return std::exchange(*notices_, {}); }

RunResult SessionDriver::Connect(int mode) {
  cancel_sent_ = false;
  RunResult refused;
  if (interrupt_pending()) {
    take_interrupt();
    refused.outcome = RunOutcome::Cancelled;
    return refused;
  }
  get_context()->mode = mode;
  if (start_connect_thread() != 1) {
    refused.result_text = "A worker is already running.";
    return refused;
  }
  RunResult result = Drain(WM_CONNECT_DONE);
  if (result.outcome == RunOutcome::Succeeded) {
    chunks_ = chunk_list;
    protocol_version_ = get_context()->protocol_version;
  }
  return result;
}

void SessionDriver::PrepareProgressScale() {
  const int count = session_chunk_count();
  chunk_spans_.clear();
  burn_total_ = 0;
  next_chunk_ = 0;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t span = chunk_flash_size(chunks_.chunks[i]);
    chunk_spans_.push_back(span);
    // What the box burns, sent or moved: the total the session hands to the burn.
    burn_total_ += span;
  }
}

RunResult SessionDriver::RunWork() {
  cancel_sent_ = false;
  RunResult refused;
  if (interrupt_pending()) {
    take_interrupt();
    refused.outcome = RunOutcome::Cancelled;
    return refused;
  }
  PrepareProgressScale();
  if (start_work_thread() != 1) {
    refused.result_text = "A worker is already running.";
    return refused;
  }
  return Drain(WM_TASK_DONE);
}

void SessionDriver::HandleInterrupt() {
  const int state = get_context()->thread_state.load();
  if (state == Idle) return;
  console_.Finish();
  // Refused once the worker has begun to burn, also when it does so right
  // after the state was read above.
  if (!request_cancel()) {
    std::fprintf(stderr, "%s\n", kBurningRefusal);
    return;
  }
  cancel_sent_ = true;
  std::fprintf(stderr, "Cancelling...\n");
}

void SessionDriver::TrackOperation(const std::string& status) {
  console_.EndOperation();
  if (status == kStatusSendAddress) {
    next_chunk_ = 0;
  } else if (starts_with(status, kStatusDownloadPrefix)) {
    const auto index = static_cast<std::size_t>(next_chunk_++);
    console_.BeginOperation(index < chunk_spans_.size() ? chunk_spans_[index] : 0);
  } else if (starts_with(status, kStatusMovePrefix)) {
    ++next_chunk_;
  } else if (status == kStatusBurn) {
    console_.BeginOperation(burn_total_);
  } else if (status == kStatusDump) {
    console_.BeginOperation(chunks_.flash_size);
  }
}

void SessionDriver::Show(const WorkerMessage& message) {
  switch (message.message) {
    case WM_STATUS_LINE:
      console_.StatusLine(message.text);
      TrackOperation(message.text);
      break;
    case WM_LOG_TEXT:
      console_.LogText(message.text);
      break;
    case WM_PROGRESS:
      console_.Progress(static_cast<int>(message.wparam));
      break;
    default:
      break;
  }
}

RunResult SessionDriver::Drain(unsigned done_message) {
  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  bool watchdog_fired = false;
  std::string last_log_text;  // the log text right before the completion, if any
  for (;;) {
    if (take_interrupt()) HandleInterrupt();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (watchdog_ && !watchdog_fired && elapsed > *watchdog_) {
      watchdog_fired = true;
      cancel_requested = 1;
      console_.Note("The run did not end in time: cancelling.");
    }
    if (watchdog_fired && elapsed > *watchdog_ + kCancelGrace) {
      result.outcome = RunOutcome::TimedOut;
      result.worker_still_running = true;
      result.result_text = "the worker did not end after the cancel";
      result.seconds = seconds_since(start);
      return result;
    }
    std::optional<WorkerMessage> message = queue_->PopFor(kPollInterval);
    if (!message) continue;
    if (message->message != done_message) {
      Show(*message);
      if (message->message == WM_BURN_BEGIN) result.burn_started = true;
      last_log_text = message->message == WM_LOG_TEXT ? message->text : std::string();
      continue;
    }
    console_.Finish();
    result.seconds = seconds_since(start);
    const bool failed = done_message == WM_CONNECT_DONE ? message->wparam != 1 : message->wparam != 0;
    // The worker tells whether a cancel took effect: once the burn ran, the
    // burn's own result is the run's result.
    const bool cancelled = done_message == WM_TASK_DONE ? message->lparam != 0 : cancel_sent_;
    if (failed) {
      result.code = result_code_for_text(last_log_text);
      result.result_text = result.code ? result_text_for_code(*result.code) : "the run failed without a result text";
      result.detail = worker_failure_detail();
    }
    if (watchdog_fired) {
      result.outcome = RunOutcome::TimedOut;
    } else if (failed) {
      result.outcome = cancelled ? RunOutcome::Cancelled : RunOutcome::Failed;
    } else {
      result.outcome = RunOutcome::Succeeded;
      result.cancel_came_too_late = cancelled || cancel_sent_;
    }
    return result;
  }
}

int report_unsuccessful_run(const char* what, const RunResult& result) {
  if (result.outcome == RunOutcome::Cancelled) {
    std::fprintf(stderr, "%s cancelled.\n", what);
    return kExitCancelled;
  }
  if (result.detail.empty()) {
    std::fprintf(stderr, "%s Error: %s\n", what, result.result_text.c_str());
  } else {
    std::fprintf(stderr, "%s Error: %s %s\n", what, result.result_text.c_str(), result.detail.c_str());
  }
  return kExitFailure;
}
