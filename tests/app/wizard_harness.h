#pragma once
// A wizard on the offscreen platform with its session, settings file in a
// private folder, recorded message boxes and scripted file dialogs; and
// virtual boxes on pseudo-terminals to connect to.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/resource_ids.h"
#include "qt_strings.h"
#include "app/toolkit/qt/toolkit_dialogs.h"
#include "app/upgrade_sheet.h"
#include "emulator/firmware_builder.h"
#include "emulator/virtual_box.h"
#include "session/session.h"

class LogView;

// Generous: the machine is small and shared.
constexpr int kWorkerWaitMs = 20000;

// A sample flash of this family, served on a pseudo-terminal.
emu::BoxOptions SampleBoxOptions(std::uint32_t protocol_version, const emu::SampleImage& image = {});

class WizardHarness {
 public:
  // `settings_text`: the content of Upgrade.ini; empty: no file at all.
  explicit WizardHarness(const QString& settings_text = {});
  ~WizardHarness();
  WizardHarness(const WizardHarness&) = delete;
  WizardHarness& operator=(const WizardHarness&) = delete;

  // Builds and shows the wizard (after the line settings are arranged).
  CUpgradeSheet& Open();
  CUpgradeSheet& sheet() { return *sheet_; }
  // The wizard's session, as the application object owns it.
  Session& session() { return session_; }

  // Offers the device in the port list and makes it the current port.
  void UseDevice(const std::string& path, const char* description = "Test box");
  // Starts a box and makes it the current port; the box lives as long as the harness.
  emu::PtyBox& StartBox(emu::BoxOptions options);
  emu::PtyBox& box() { return *box_; }

  // Presses Connect and waits for the Select page.
  bool ConnectToSelectPage();
  // Writes a firmware file into the private folder; returns its path.
  QString WriteFile(const QString& name, const std::vector<std::uint8_t>& bytes);
  QString FolderPath(const QString& name) const { return folder_.filePath(name); }
  QString SettingsFile() const { return folder_.filePath(QStringLiteral("Upgrade.ini")); }

  QString ButtonText(int id) const;
  bool ButtonEnabled(int id) const;
  QString ControlText(int page, int id) const;
  LogView* Log(int page) const;

  bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = kWorkerWaitMs);

  // Puts a sink in the sheet's place (after Open) that hands each event on
  // to the sheet as its message, as the sheet's own does, and holds the
  // worker on the event `hold_at` picks until `released` says so (at most
  // kWorkerWaitMs), before or after the sheet has the event's message.
  enum HoldPoint { kBeforeTheSheetHasIt, kAfterTheSheetHasIt };
  void HoldWorker(std::function<bool(const SessionEvent&)> hold_at, std::function<bool()> released, HoldPoint point);
  // Puts a sink in the sheet's place (after Open) that hands each event on
  // as the sheet's own does and keeps every message it hands on.
  void RecordWorkerMessages();
  std::vector<WorkerMessage> RecordedMessages();

  QStringList boxes;                              // message boxes shown
  std::deque<QString> file_answers;               // next answers of the file dialog; "" cancels
  std::vector<tk::FileDialogRequest> file_requests;
  std::vector<std::vector<tk::MenuItem>> menus;   // popup menus shown
  int menu_answer = 0;                            // command the popup menu returns
  QStringList questions;                          // Yes/No questions asked
  bool question_answer = false;                   // their answer: Yes when true

 private:
  QTemporaryDir folder_;
  Session session_;
  std::unique_ptr<emu::PtyBox> box_;
  std::unique_ptr<CUpgradeSheet> sheet_;
  std::mutex recorded_mutex_;
  std::vector<WorkerMessage> recorded_;
};
