/*
 * Runs the upgrade wizard inside a test, with its dialogs answered from fields the test sets. The
 * constructor prepares settings, session and toolkit hooks; a port is then chosen and Open builds
 * the sheet on that session. Session events reach the sheet as posted messages, and a test can
 * swap in a sink that delays or records them. The sink methods and those that read controls use
 * the sheet, so Open must come first.
 */
#include "wizard_harness.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <thread>

#include "app/toolkit/qt/log_view.h"
#include "app/toolkit/qt/qt_windows.h"
#include "app/resource_ids.h"
#include "app/port_choices.h"
#include "app/shared/session_lifecycle.h"
#include "app/shared/settings.h"
#include "app/worker_messages.h"

emu::BoxOptions SampleBoxOptions(std::uint32_t protocol_version, const emu::SampleImage& image) {
  emu::BoxOptions options;
  options.protocol_version = protocol_version;
  options.flash = emu::sample_image(image);
  options.flash_size = image.flash_size;
  return options;
}

// The settings file is written before its path is set and the session starts, so it is in place
// for whatever reads it.
WizardHarness::WizardHarness(const QString& settings_text) {
  port_items_clear_added_devices();
  if (!settings_text.isEmpty()) {
    QFile file(SettingsFile());
    if (file.open(QIODevice::WriteOnly)) file.write(settings_text.toUtf8());
  }
  settings_set_path(SettingsFile().toStdString());
  start_session(session_);

  tk::SetMessageBoxHook([this](const QString& text) { boxes << text; });
  tk::SetFileDialogHook([this](const tk::FileDialogRequest& request) {
    // Recorded before the answers are checked, so cancelled dialogs count too. With answers "a"
    // and "b", a third dialog gets the empty string.
    file_requests.push_back(request);
    if (file_answers.empty()) return QString();
    const QString answer = file_answers.front();
    file_answers.pop_front();
    return answer;
  });
  tk::SetPopupMenuHook([this](const std::vector<tk::MenuItem>& items) {
    menus.push_back(items);
    return menu_answer;
  });
  tk::SetQuestionHook([this](const QString& text) {
    questions << text;
    return question_answer;
  });
  // QFAIL marks the test failed and returns from the lambda; it does not end the process.
  CUpgradeSheet::SetProcessExit([] { QFAIL("the close handling gave up on the worker"); });
}

WizardHarness::~WizardHarness() {
  // Cancel comes before the wait so the worker is asked to stop, and the sheet goes last because
  // an installed sink holds a plain pointer to it. The hooks capture this harness, so they must
  // not outlive it.
  session_.RequestCancel();
  session_.WaitForWorker(kWorkerWaitMs);
  sheet_.reset();
  settings_set_path("");
  port_items_clear_added_devices();
  tk::SetMessageBoxHook(nullptr);
  tk::SetFileDialogHook(nullptr);
  tk::SetPopupMenuHook(nullptr);
  tk::SetQuestionHook(nullptr);
}

CUpgradeSheet& WizardHarness::Open() {
  sheet_ = std::make_unique<CUpgradeSheet>(session_);
  sheet_->BecomeMainWindow();
  sheet_->Show();
  return *sheet_;
}

void WizardHarness::UseDevice(const std::string& path, const char* description) {
  port_items_add_device({path, description, {}, {}, {}, std::nullopt});
  session_.line.device = path;
}

emu::PtyBox& WizardHarness::StartBox(emu::BoxOptions options) {
  // A second call destroys the earlier box, and references to it become invalid.
  box_ = std::make_unique<emu::PtyBox>(std::move(options));
  if (!box_->Start()) qFatal("cannot start a virtual box on a pseudo-terminal");
  UseDevice(box_->device_path());
  return *box_;
}

bool WizardHarness::ConnectToSelectPage() {
  sheet_->PressButton(res::kIdNext);
  // On a timeout the log of page 0 is printed and the caller gets false; the test itself is not
  // failed here.
  if (WaitUntil([this] { return sheet_->GetActiveIndex() == 1; })) return true;
  qWarning("the connect did not reach the Select page; its log:\n%s", qPrintable(Log(0)->Text()));
  return false;
}

QString WizardHarness::WriteFile(const QString& name, const std::vector<std::uint8_t>& bytes) {
  const QString path = folder_.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write a test file");
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  return path;
}

QString WizardHarness::ButtonText(int id) const {
  // An empty result can also mean that the control is missing or is not a push button.
  auto* button = dynamic_cast<QPushButton*>(tkqt::ControlOf(*sheet_, id));
  return button != nullptr ? button->text() : QString();
}

bool WizardHarness::ButtonEnabled(int id) const {
  QWidget* button = tkqt::ControlOf(*sheet_, id);
  return button != nullptr && button->isEnabled();
}

QString WizardHarness::ControlText(int page, int id) const {
  QWidget* control = tkqt::ControlOf(*sheet_->GetPage(page), id);
  if (auto* label = dynamic_cast<QLabel*>(control)) return label->text();
  if (auto* combo = dynamic_cast<QComboBox*>(control)) return combo->currentText();
  if (auto* log = dynamic_cast<LogView*>(control)) return log->Text();
  return {};
}

LogView* WizardHarness::Log(int page) const { return tkqt::Item<LogView>(*sheet_->GetPage(page), res::kIdcLog); }

bool WizardHarness::WaitUntil(const std::function<bool()>& condition, int timeout_ms) {
  // Qt events are processed while the condition is polled, which a plain sleep would prevent.
  return QTest::qWaitFor(condition, timeout_ms);
}

void WizardHarness::HoldWorker(std::function<bool(const SessionEvent&)> hold_at, std::function<bool()> released,
                               HoldPoint point) {
  CUpgradeSheet* sheet = sheet_.get();
  // The callbacks are captured by value because the sink outlives this call.
  session_.SetEventSink([sheet, hold_at, released, point](const SessionEvent& event) {
    const auto hand_on = [&] {
      if (std::optional<WorkerMessage> message = worker_message_for(event)) sheet->PostMessage(std::move(*message));
    };
    if (point == kAfterTheSheetHasIt) hand_on();
    // Events that yield no message are still offered here. Both callbacks run on the thread that
    // raises the event, so state they share with the test needs synchronising.
    if (hold_at(event)) {
      // Real time only as a guard against a test that never releases.
      for (int i = 0; !released() && i < kWorkerWaitMs; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (point == kBeforeTheSheetHasIt) hand_on();
  });
}

void WizardHarness::RecordWorkerMessages() {
  CUpgradeSheet* sheet = sheet_.get();
  session_.SetEventSink([this, sheet](const SessionEvent& event) {
    std::optional<WorkerMessage> message = worker_message_for(event);
    if (!message) return;
    {
      std::lock_guard<std::mutex> lock(recorded_mutex_);
      // Copied before the move below empties it, and stored before posting, so a test that sees
      // the sheet react finds the message already recorded.
      recorded_.push_back(*message);
    }
    sheet->PostMessage(std::move(*message));
  });
}

std::vector<WorkerMessage> WizardHarness::RecordedMessages() {
  // The copy is made under the lock because the worker may still be appending.
  std::lock_guard<std::mutex> lock(recorded_mutex_);
  return recorded_;
}
