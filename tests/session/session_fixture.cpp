/*
 * Turns the events of a session's worker into a record that the test thread can wait on and
 * search, and drives whole runs to their end. Events enter through the sink, are appended under
 * one mutex and wake any waiter; the searches work on copies taken under that mutex. A run is
 * started, awaited first by its result event and then by its worker's end, so that the next run
 * can start on the same session.
 */
#include "tests/session/session_fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "app/shared/settings.h"
#include "session/file_check.h"

void EventRecorder::Install(Session& session) {
  session.SetEventSink([this](const SessionEvent& event) { Record(event); });
}

// The lock is released before the hook runs: the mutex is not recursive, so a hook that searches
// the record would otherwise deadlock.
void EventRecorder::Record(const SessionEvent& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  changed_.notify_all();
  if (on_event) on_event(event);
}

std::vector<SessionEvent> EventRecorder::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::optional<ResultEvent> EventRecorder::Result() {
  const std::vector<ResultEvent> results = All<ResultEvent>();
  if (results.empty()) return std::nullopt;
  return results.back();
}

std::optional<ResultEvent> EventRecorder::WaitForResult(RunKind run, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<ResultEvent> found;
  // The condition is tested before the first wait, so a result already recorded is found at once.
  // A result of the same kind from an earlier run counts too, hence the need to Clear between
  // runs; on a timeout `found` stays empty.
  changed_.wait_for(lock, limit, [&] {
    for (const SessionEvent& event : events_) {
      const auto* result = std::get_if<ResultEvent>(&event);
      if (result && result->run == run) {
        found = *result;
        return true;
      }
    }
    return false;
  });
  return found;
}

int EventRecorder::ResultCount(RunKind run) {
  int n = 0;
  for (const ResultEvent& result : All<ResultEvent>()) n += result.run == run ? 1 : 0;
  return n;
}

int EventRecorder::StepCount(SessionStep step) {
  int n = 0;
  for (const StepEvent& e : All<StepEvent>()) n += e.step == step ? 1 : 0;
  return n;
}

std::vector<std::string> EventRecorder::StatusLines() {
  std::vector<std::string> lines;
  for (const StatusEvent& status : All<StatusEvent>()) lines.push_back(status.text);
  return lines;
}

std::vector<std::string> EventRecorder::Texts() {
  std::vector<std::string> texts;
  // One pass over one copy keeps status and log texts interleaved as they came.
  for (const SessionEvent& event : Events()) {
    if (const auto* status = std::get_if<StatusEvent>(&event)) texts.push_back(status->text);
    if (const auto* log = std::get_if<LogEvent>(&event)) texts.push_back(log->text);
  }
  return texts;
}

bool EventRecorder::HasText(const std::string& text) {
  const std::vector<std::string> texts = Texts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

void EventRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

bool is_step(const SessionEvent& event, SessionStep step) {
  const auto* e = std::get_if<StepEvent>(&event);
  return e && e->step == step;
}

const std::string* status_text(const SessionEvent& event) {
  const auto* status = std::get_if<StatusEvent>(&event);
  return status ? &status->text : nullptr;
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

// The ASSERT macros leave only this function; a caller that must stop as well wraps the call in
// ASSERT_NO_FATAL_FAILURE.
void connect(Session& session, EventRecorder& recorder, std::chrono::milliseconds limit) {
  ASSERT_EQ(session.StartConnect(), 1);
  const std::optional<ResultEvent> connected = recorder.WaitForResult(RunKind::kConnect, limit);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(connected->ok()) << connected->text;
  ASSERT_TRUE(session.WaitForWorker(kCloseWaitMs));
}

void choose_firmware(Session& session, const std::string& path, const std::vector<emu::ChunkSpec>& file_chunks) {
  write_file(path, emu::build_chain(file_chunks));
  session.ResetSelections();
  ASSERT_TRUE(check_firmware_file(session, path));
}

ResultEvent run_work(Session& session, EventRecorder& recorder, std::chrono::milliseconds limit) {
  recorder.Clear();
  // EXPECT, not ASSERT: a fatal assertion needs a function that returns void.
  EXPECT_EQ(session.StartWork(), 1);
  const std::optional<ResultEvent> done = recorder.WaitForResult(RunKind::kWork, limit);
  EXPECT_TRUE(done);
  EXPECT_TRUE(session.WaitForWorker(kCloseWaitMs));
  // A run that never ended has not succeeded either.
  ResultEvent none;
  none.run = RunKind::kWork;
  none.code = kErrGeneric;
  return done.value_or(none);
}

void SessionTest::SetUp() {
  settings_set_path("");
  recorder.Install(session);
}

// Objects local to the test body are already destroyed here, so a worker that uses them needs a
// WorkerGuard in the body.
void SessionTest::TearDown() {
  // A test that failed half-way may leave its worker running: stop it
  // before the state it uses goes away.
  session.RequestCancel();
  EXPECT_TRUE(session.WaitForWorker(60000));
  settings_set_path("");
}
