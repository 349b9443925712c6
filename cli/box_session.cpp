#include "cli/box_session.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/shared/session_lifecycle.h"
#include "app/shared/settings.h"
#include "app/shared/setup_hints.h"
#include "cli/event_queue.h"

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
  // Work on a box that reported no version: the settings chose its dialect, and may have chosen wrong.
  if (event.run == RunKind::kWork && event.assumed_version != 0) return assumed_version_hint(event.assumed_version);
  return "";
}

}  // namespace

BoxSession::BoxSession()
    : queue_(std::make_shared<EventQueue>()), notices_(std::make_shared<std::vector<std::string>>()) {}

BoxSession::~BoxSession() {
  if (open_ && !Close()) {
    std::fprintf(stderr, "The worker did not stop in time; ending the program.\n");
    std::fflush(nullptr);
    std::_Exit(kExitFailure);
  }
}

bool BoxSession::Open(const LineOptions& options) {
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

bool BoxSession::Close() {
  if (!open_) return true;
  open_ = false;
  const bool ended = end_session(session_, SettingsOnClose::kLeave);
  if (ended) {
    session_.SetEventSink(nullptr);
    session_.SetNoticeCallback(nullptr);
  }
  return ended;
}

bool BoxSession::SetPort(const std::string& port) {
  LineOptions options;
  options.port = port;
  std::string problem;
  if (apply_line_options(options, session_, &problem)) return true;
  std::fprintf(stderr, "%s\n", problem.c_str());
  return false;
}

std::vector<std::string> BoxSession::TakeNotices() { return std::exchange(*notices_, {}); }

bool BoxSession::Start(RunKind run, int mode) {
  if (run == RunKind::kConnect) {
    session_.mode = mode;
    return session_.StartConnect() == 1;
  }
  return session_.StartWork() == 1;
}

std::optional<SessionEvent> BoxSession::NextEvent(std::chrono::milliseconds wait) { return queue_->PopFor(wait); }

RunResult BoxSession::Conclude(const ResultEvent& done, bool cancel_sent) {
  // The result is the worker's last act: once it has ended, the next run may start.
  session_.WaitForWorker(kCloseWaitMs);
  RunResult result = run_result_of(done, cancel_sent);
  result.hint = hint_for(done, line_source_);
  if (done.run == RunKind::kConnect && result.outcome == RunOutcome::Succeeded) {
    chunks_ = session_.chunk_list;
    protocol_version_ = session_.protocol_version;
  }
  return result;
}

std::string box_name(const std::string& port_flag, const LineSettings& line) {
  if (!port_flag.empty()) return port_flag;
  if (!line.device.empty()) return line.device;
  return "COM" + std::to_string(line.port);
}
