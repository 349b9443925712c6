#include "tests/session/session_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/settings.h"
#include "link/serial.h"
#include "protocol/protocol.h"
#include "session/context.h"
#include "session/file_check.h"
#include "session/worker.h"

void MessageRecorder::Install() {
  session_set_message_sink([this](WorkerMessage message) { Record(std::move(message)); });
}

void MessageRecorder::Record(WorkerMessage message) {
  WorkerMessage copy = message;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(message));
  }
  changed_.notify_all();
  if (on_message) on_message(copy);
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
  if (get_context()->thread_state.load() != Idle) cancel_requested = 1;
  wait_for_worker(600000);
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void reset_session_state() {
  session_set_message_sink({});
  session_set_notice_callback({});
  destroy_context();
  chunk_list = ChunkList{};
  line_port = kDefaultPort;
  line_baud = kDefaultBaud;
  line_parity = kDefaultParity;
  line_device.clear();
  cancel_requested = 0;
  transfer_total = 0;
  stb_set_protocol(0);
  stb_attach_stream(nullptr);
  stb_set_log_callback(nullptr);
  settings_set_path("");
}

void SessionTest::SetUp() {
  reset_session_state();
  recorder.Install();
}

void SessionTest::TearDown() {
  // A test that failed half-way may leave its worker running: stop it
  // before the state it uses goes away.
  cancel_requested = 1;
  EXPECT_TRUE(wait_for_worker(60000));
  reset_session_state();
}
