#include "tests/session/session_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <type_traits>
#include <variant>

#include "app/shared/settings.h"

namespace {

// The window message the wizard makes of an event; none for the steps it
// does not show.
std::optional<WorkerMessage> as_wizard_message(const SessionEvent& event) {
  return std::visit(
      [](const auto& e) -> std::optional<WorkerMessage> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, StatusEvent>) {
          return WorkerMessage{WM_STATUS_LINE, 0, 0, e.text};
        } else if constexpr (std::is_same_v<E, LogEvent>) {
          return WorkerMessage{WM_LOG_TEXT, 0, 0, e.text};
        } else if constexpr (std::is_same_v<E, ProgressEvent>) {
          return WorkerMessage{WM_PROGRESS, e.percent, 0, {}};
        } else if constexpr (std::is_same_v<E, StepEvent>) {
          if (e.step != SessionStep::kBurn) return std::nullopt;
          return WorkerMessage{WM_BURN_BEGIN, 0, 0, {}};
        } else if constexpr (std::is_same_v<E, VerifyEvent>) {
          return std::nullopt;
        } else {
          if (e.run == RunKind::kConnect) return WorkerMessage{WM_CONNECT_DONE, e.ok() ? 1 : 0, 0, {}};
          return WorkerMessage{WM_TASK_DONE, e.ok() ? 0 : 1, e.cancelled ? 1 : 0, {}};
        }
      },
      event);
}

}  // namespace

void MessageRecorder::Install(Session& session) {
  session.SetEventSink([this](const SessionEvent& event) { Record(event); });
}

void MessageRecorder::Record(const SessionEvent& event) {
  const std::optional<WorkerMessage> message = as_wizard_message(event);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    if (message) messages_.push_back(*message);
  }
  changed_.notify_all();
  if (message && on_message) on_message(*message);
}

std::vector<SessionEvent> MessageRecorder::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::optional<ResultEvent> MessageRecorder::Result() {
  std::optional<ResultEvent> last;
  for (const SessionEvent& event : Events()) {
    if (const auto* result = std::get_if<ResultEvent>(&event)) last = *result;
  }
  return last;
}

std::optional<WorkerMessage> MessageRecorder::WaitFor(unsigned message, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<WorkerMessage> found;
  changed_.wait_for(lock, limit, [&] {
    for (const WorkerMessage& m : messages_) {
      if (m.message == message) {
        found = m;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<WorkerMessage> MessageRecorder::Messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::vector<std::string> MessageRecorder::StatusLines() {
  std::vector<std::string> lines;
  for (const WorkerMessage& m : Messages()) {
    if (m.message == WM_STATUS_LINE) lines.push_back(m.text);
  }
  return lines;
}

std::vector<std::string> MessageRecorder::Texts() {
  std::vector<std::string> texts;
  for (const WorkerMessage& m : Messages()) {
    if (m.message == WM_STATUS_LINE || m.message == WM_LOG_TEXT) texts.push_back(m.text);
  }
  return texts;
}

bool MessageRecorder::HasText(const std::string& text) {
  for (const std::string& t : Texts()) {
    if (t == text) return true;
  }
  return false;
}

int MessageRecorder::Count(unsigned message) {
  int n = 0;
  for (const WorkerMessage& m : Messages()) n += m.message == message ? 1 : 0;
  return n;
}

void MessageRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.clear();
  events_.clear();
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "session-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

WorkerGuard::~WorkerGuard() {
  if (session_.thread_state() != ThreadState::kIdle) session_.RequestCancel();
  session_.WaitForWorker(600000);
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void SessionTest::SetUp() {
  settings_set_path("");
  recorder.Install(session);
}

void SessionTest::TearDown() {
  // A test that failed half-way may leave its worker running: stop it
  // before the state it uses goes away.
  session.RequestCancel();
  EXPECT_TRUE(session.WaitForWorker(60000));
  settings_set_path("");
}
