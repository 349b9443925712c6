#include "cli/session_driver.h"

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/shared/session_lifecycle.h"
#include "app/shared/settings.h"
#include "app/shared/setup_hints.h"
#include "cli/event_queue.h"
#include "cli/interrupt.h"

namespace {

constexpr std::chrono::milliseconds kPollInterval{50};
// After the watchdog has cancelled, the worker gets as long to stop as the
// close handling would give it.
constexpr std::chrono::milliseconds kCancelGrace{kCloseWaitMs};

constexpr char kBurningRefusal[] = "Burning flash: cannot cancel now, do not power off.";
constexpr char kWorkerRunning[] = "A worker is already running.";
constexpr char kNoResultText[] = "the run failed without a result text";
constexpr char kWorkerDidNotEnd[] = "the worker did not end after the cancel";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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

// What the session's result says, in the command line's terms. A cancel that
// took effect is the session's to tell: once the burn ran, the burn's own
// result is the run's result.
RunResult result_of(const ResultEvent& event, bool cancel_sent) {
  RunResult result;
  result.code = event.code;
  result.step = event.step;
  result.detail = event.detail;
  result.burn_started = event.burn_started;
  if (event.ok()) {
    result.outcome = RunOutcome::Succeeded;
    result.cancel_came_too_late = cancel_sent;
    return result;
  }
  result.outcome = event.cancelled ? RunOutcome::Cancelled : RunOutcome::Failed;
  result.result_text = event.text.empty() ? kNoResultText : event.text;
  return result;
}

bool file_gave(const std::string& key) {
  const SettingsReport& report = settings_report();
  for (const std::string& used : report.keys_used) {
    if (used == key) return true;
  }
  return false;
}

constexpr char kFromFlags[] = "command-line flags";
constexpr char kFromDefaults[] = "defaults";

std::string value_source(bool flag_given, const std::string& key) {
  if (flag_given) return kFromFlags;
  return file_gave(key) ? settings_path() : std::string(kFromDefaults);
}

// Where the baud rate and parity of the runs come from, for the checklist
// when no box answers.
std::string describe_line_source(const LineOptions& options) {
  const std::string baud = value_source(options.baud.has_value(), "Baud");
  const std::string parity = value_source(options.parity.has_value(), "Parity");
  if (baud == parity) return baud;
  return "baud rate: " + baud + "; parity: " + parity;
}

// The advice a failed run gets: the port's problem, or the checklist when
// no box answered the handshake.
std::string hint_for(const ResultEvent& event, const std::string& line_source) {
  if (event.ok() || event.cancelled) return "";
  if (event.step == SessionStep::kOpenPort && event.port_failure.error != PortOpenError::kNone) {
    return port_problem_hint(FrontEnd::kCommandLine, event.device, event.port_failure,
                             gather_device_facts(event.device));
  }
  if (event.step == SessionStep::kHandshake && event.code == kErrNoTarget) {
    return no_box_checklist(FrontEnd::kCommandLine, event.device, LineSource{event.baud, event.parity, line_source});
  }
  return "";
}

RunResult cancelled_before_start() {
  RunResult result;
  result.outcome = RunOutcome::Cancelled;
  return result;
}

RunResult refused() {
  RunResult result;
  result.result_text = kWorkerRunning;
  return result;
}

}  // namespace

SessionDriver::SessionDriver(Console& console)
    : console_(console),
      queue_(std::make_shared<EventQueue>()),
      notices_(std::make_shared<std::vector<std::string>>()) {}

SessionDriver::~SessionDriver() {
  if (open_ && !Close()) {
    std::fprintf(stderr, "The worker did not stop in time; ending the program.\n");
    std::fflush(nullptr);
    std::_Exit(kExitFailure);
  }
}

bool SessionDriver::Open(const LineOptions& options) {
  if (!options.settings_file.empty()) settings_set_path(options.settings_file);
  start_session(session_);
  if (!report_settings(options)) {
    end_session(session_, SettingsOnClose::kLeave);
    return false;
  }
  // The sink and the notice callback own what they fill, so an event that a
  // late worker sends never reaches a destroyed queue.
  session_.SetEventSink([queue = queue_](const SessionEvent& event) { queue->Push(event); });
  session_.SetNoticeCallback([notices = notices_](const std::string& text) { notices->push_back(text); });
  open_ = true;
  std::string problem;
  if (!apply_line_options(options, session_, &problem)) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    Close();
    return false;
  }
  line_source_ = describe_line_source(options);
  return true;
}

bool SessionDriver::Close() {
  if (!open_) return true;
  open_ = false;
  const bool ended = end_session(session_, SettingsOnClose::kLeave);
  if (ended) {
    session_.SetEventSink(nullptr);
    session_.SetNoticeCallback(nullptr);
  }
  return ended;
}

bool SessionDriver::SetPort(const std::string& port) {
  LineOptions options;
  options.port = port;
  std::string problem;
  if (apply_line_options(options, session_, &problem)) return true;
  std::fprintf(stderr, "%s\n", problem.c_str());
  return false;
}

std::vector<std::string> SessionDriver::TakeNotices() { return std::exchange(*notices_, {}); }

std::vector<VerifyEvent> SessionDriver::TakeVerdicts() { return std::exchange(verdicts_, {}); }

RunResult SessionDriver::Connect(int mode) {
  session_.mode = mode;
  RunResult result = Run(RunKind::kConnect);
  if (result.outcome == RunOutcome::Succeeded) {
    chunks_ = session_.chunk_list;
    protocol_version_ = session_.protocol_version;
  }
  return result;
}

RunResult SessionDriver::RunWork() { return Run(RunKind::kWork); }

bool SessionDriver::Start(RunKind run, int mode) {
  if (run == RunKind::kConnect) {
    session_.mode = mode;
    return session_.StartConnect() == 1;
  }
  return session_.StartWork() == 1;
}

std::optional<SessionEvent> SessionDriver::NextEvent(std::chrono::milliseconds wait) { return queue_->PopFor(wait); }

RunResult SessionDriver::Conclude(const ResultEvent& done, bool cancel_sent) {
  session_.WaitForWorker(kCloseWaitMs);
  RunResult result = ResultOf(done, cancel_sent);
  if (done.run == RunKind::kConnect && result.outcome == RunOutcome::Succeeded) {
    chunks_ = session_.chunk_list;
    protocol_version_ = session_.protocol_version;
  }
  last_result_ = result;
  return result;
}

RunResult SessionDriver::Run(RunKind run) {
  cancel_sent_ = false;
  if (interrupt_pending()) {
    take_interrupt();
    last_result_ = cancelled_before_start();
  } else if ((run == RunKind::kConnect ? session_.StartConnect() : session_.StartWork()) != 1) {
    last_result_ = refused();
  } else {
    last_result_ = Drain(run);
  }
  return *last_result_;
}

RunResult SessionDriver::ResultOf(const ResultEvent& event, bool cancel_sent) const {
  RunResult result = result_of(event, cancel_sent);
  result.hint = hint_for(event, line_source_);
  return result;
}

void SessionDriver::HandleInterrupt() {
  if (session_.thread_state() == ThreadState::kIdle) return;
  console_.Finish();
  // Refused once the worker has begun to burn, also when it does so right
  // after the state was read above.
  if (!session_.RequestCancel()) {
    std::fprintf(stderr, "%s\n", kBurningRefusal);
    return;
  }
  cancel_sent_ = true;
  std::fprintf(stderr, "Cancelling...\n");
}

// The bar of a step counts its bytes against the total the session gives it.
void SessionDriver::Show(const SessionEvent& event) {
  std::visit(
      [this](const auto& e) {
        using Event = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Event, StatusEvent>) {
          console_.StatusLine(e.text);
        } else if constexpr (std::is_same_v<Event, LogEvent>) {
          console_.LogText(e.text);
        } else if constexpr (std::is_same_v<Event, StepEvent>) {
          console_.EndOperation();
          if (e.total > 0) console_.BeginOperation(e.total);
        } else if constexpr (std::is_same_v<Event, ProgressEvent>) {
          console_.Progress(e.percent);
        } else if constexpr (std::is_same_v<Event, VerifyEvent>) {
          verdicts_.push_back(e);
        }
      },
      event);
}

RunResult SessionDriver::Drain(RunKind run) {
  const auto start = std::chrono::steady_clock::now();
  bool watchdog_fired = false;
  for (;;) {
    if (take_interrupt()) HandleInterrupt();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (watchdog_ && !watchdog_fired && elapsed > *watchdog_) {
      watchdog_fired = true;
      // Refused while the box burns, as every cancel is: the grace below still bounds the wait.
      session_.RequestCancel();
      console_.Note("The run did not end in time: cancelling.");
    }
    if (watchdog_fired && elapsed > *watchdog_ + kCancelGrace) {
      RunResult result;
      result.outcome = RunOutcome::TimedOut;
      result.worker_still_running = true;
      result.result_text = kWorkerDidNotEnd;
      result.seconds = seconds_since(start);
      return result;
    }
    std::optional<SessionEvent> event = queue_->PopFor(kPollInterval);
    if (!event) continue;
    const auto* done = std::get_if<ResultEvent>(&*event);
    if (done == nullptr || done->run != run) {
      Show(*event);
      continue;
    }
    console_.Finish();
    // The result is the worker's last act: once it has ended, the next run may start.
    session_.WaitForWorker(kCloseWaitMs);
    RunResult result = ResultOf(*done, cancel_sent_);
    result.seconds = seconds_since(start);
    if (watchdog_fired) result.outcome = RunOutcome::TimedOut;
    return result;
  }
}

int exit_code_for(const RunResult& result) {
  switch (result.outcome) {
    case RunOutcome::Succeeded:
      return kExitOk;
    case RunOutcome::Cancelled:
      return kExitCancelled;
    case RunOutcome::Failed:
    case RunOutcome::TimedOut:
      break;
  }
  return kExitFailure;
}

std::string unsuccessful_run_text(const char* what, const RunResult& result) {
  if (result.outcome == RunOutcome::Cancelled) return std::string(what) + " cancelled.";
  std::string text = std::string(what) + " Error: " + result.result_text;
  if (!result.detail.empty()) text += " " + result.detail;
  return text;
}

int report_unsuccessful_run(const char* what, const RunResult& result) {
  std::fprintf(stderr, "%s\n", unsuccessful_run_text(what, result).c_str());
  if (result.outcome != RunOutcome::Cancelled && !result.hint.empty()) std::fprintf(stderr, "%s\n", result.hint.c_str());
  return exit_code_for(result);
}
