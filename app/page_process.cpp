#include "app/page_process.h"

#include <cstdio>
#include <string>

#include "app/backup_first.h"
#include "app/log_lines.h"
#include "app/resource_ids.h"
#include "app/toolkit/wizard_sheet.h"
#include "session/session.h"

namespace {

constexpr int kConnectPage = 0;
constexpr char kExitDuringUpgrade[] = "The upgrade is still running. Stop it and exit?";
constexpr char kExitDuringDump[] = "The dump is still running. Stop it and exit?";
constexpr char kCannotExitWhileBurning[] = "Burning flash: the program cannot end now. Do not power off.";

std::string PercentText(std::intptr_t value) { return std::to_string(static_cast<unsigned>(value)) + "%"; }

constexpr char kCancelledUpgrade[] = "Upgrade cancelled: nothing was written to the box, which keeps its firmware.";
constexpr char kCancelledAfterBurn[] = "Cancel came after the flash was being written: see the Process page's log for the result.";
constexpr char kBackupWritten[] = "The flash is backed up in ";
constexpr char kBackupStartsUpgrade[] = "; the upgrade starts.";
constexpr char kBackupFailed[] = "Backup failed: the upgrade was not started, nothing was written to the box.";
constexpr char kCancelledDump[] = "Dump cancelled: the box was only read, nothing was written to it.";

// "Time taken: 1 min 05 s", or "Time taken: 12 s" under a minute.
std::string TimeTaken(std::chrono::steady_clock::duration elapsed) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  char text[48];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "Time taken: %lld s", seconds);
  } else {
    std::snprintf(text, sizeof text, "Time taken: %lld min %02lld s", seconds / 60, seconds % 60);
  }
  return text;
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

CPageProcess::CPageProcess(Session& session, BackupFirst& backup)
    : PropertyPage(res::kDialogProcess), session_(session), backup_(backup) {}

bool CPageProcess::OnSetActive() {
  Dlg().SetText(res::kIdcOperationLine, "");
  Dlg().SetText(res::kIdcLog, "");
  Dlg().SetText(res::kIdcResult, "");
  Dlg().Show(res::kIdcResult, false);
  started_ = std::chrono::steady_clock::now();
  tk::WizardSheet* sheet = GetParentSheet();
  sheet->EnableButton(res::kIdBack, false);
  sheet->EnableButton(res::kIdNext, true);
  sheet->EnableButton(res::kIdCancel, true);
  sheet->SetButtonText(res::kIdBack, "< Back");
  sheet->SetButtonText(res::kIdNext, "Cancel");
  sheet->SetButtonText(res::kIdCancel, "Exit");
  Dlg().SetProgress(res::kIdcProgress, 0);
  Dlg().SetText(res::kIdcPercent, PercentText(0));
  return true;
}

int CPageProcess::OnWizardNext() {
  if (session_.thread_state() == ThreadState::kWorking) {
    session_.RequestCancel();
  } else {
    GetParentSheet()->PostMessage(tk::MakeMessage(tk::kWmClose));
  }
  return tk::kWizardStay;
}

// Exit ends the program with the worker, so it asks first; No keeps the run
// going. A click that arrives before this page has seen WM_BURN_BEGIN finds
// the buttons still enabled: it must not end the program while the box
// burns, nor let a burn start after it, also when the burn began while the
// question was open.
bool CPageProcess::OnQueryCancel() {
  if (session_.thread_state() == ThreadState::kIdle) return true;
  if (session_.thread_state() == ThreadState::kBurning) return false;
  const char* question = session_.mode == kModeUpgrade ? kExitDuringUpgrade : kExitDuringDump;
  if (!Dlg().AskYesNo(question)) return false;
  if (session_.RequestCancel()) return true;
  Dlg().ShowMessage(kCannotExitWhileBurning);
  return false;
}

int CPageProcess::OnWizardBack() {
  GetParentSheet()->SetActivePage(kConnectPage);
  return tk::kWizardStay;
}

std::string CPageProcess::CancelledNote(const tk::Message& done) const {
  if (session_.mode != kModeUpgrade) return kCancelledDump;
  return done.burn_started ? kCancelledAfterBurn : kCancelledUpgrade;
}

void CPageProcess::OnBackupDone(const tk::Message& done) {
  const std::string path = backup_.End(session_);
  const bool failed = done.wparam != 0;
  if (done.lparam != 0 || failed) {
    tk::Message upgrade_not_started = done;
    if (failed) upgrade_not_started.text = kBackupFailed + std::string(done.text.empty() ? "" : "\n" + done.text);
    OnTaskDone(upgrade_not_started);
    return;
  }
  const std::string log = Dlg().Text(res::kIdcLog);
  Dlg().AppendText(res::kIdcLog, std::string(log.empty() || ends_line(log) ? "" : "\r\n") + kBackupWritten + path +
                                     kBackupStartsUpgrade + "\r\n");
  Dlg().SetProgress(res::kIdcProgress, 0);
  Dlg().SetText(res::kIdcPercent, PercentText(0));
  if (session_.StartWork() == 0) {
    tk::Message not_started = done;
    not_started.wparam = 1;
    not_started.text = kBackupFailed;
    OnTaskDone(not_started);
  }
}

void CPageProcess::OnTaskDone(const tk::Message& done) {
  const bool failed = done.wparam != 0;
  const std::string& detail = done.text;
  tk::WizardSheet* sheet = GetParentSheet();
  if (done.lparam != 0) {
    sheet->SetActivePage(kConnectPage);
    // Said where the user now is, so that nobody wonders what the box holds.
    if (tk::PropertyPage* connect = sheet->GetPage(kConnectPage)) {
      connect->Dlg().SetText(res::kIdcCancelledNote, CancelledNote(done));
      connect->Dlg().Show(res::kIdcCancelledNote, true);
    }
    return;
  }
  for (int id : {res::kIdBack, res::kIdNext, res::kIdCancel}) sheet->EnableButton(id, true);
  sheet->SetButtonText(res::kIdBack, "Restart");
  sheet->SetButtonText(res::kIdNext, "Finish");
  sheet->SetButtonText(res::kIdCancel, "Exit");
  const std::string operation = session_.mode == kModeUpgrade ? "Upgrade " : "Dump ";
  std::string text = operation + (failed ? "Error" : "Success!");
  // The page itself keeps the result, with the result code's text and the
  // time taken. A finished upgrade's heading would go on saying "Rebooting";
  // any other heading is the worker's last word (a burn whose result is
  // unknown says so there) and stays.
  const bool heading_says_it = !failed && session_.mode == kModeUpgrade;
  if (heading_says_it) Dlg().SetText(res::kIdcOperationLine, text);
  std::string result = failed && !done.result.empty() ? text + ": " + done.result : text;
  result = heading_says_it ? std::string() : result + " - ";
  Dlg().SetText(res::kIdcResult, result + TimeTaken(std::chrono::steady_clock::now() - started_));
  Dlg().Show(res::kIdcResult, true);
  // Why it failed, where the result code alone does not say it (a busy port,
  // a burn whose result is unknown).
  if (failed && !detail.empty()) text += "\n" + Trimmed(detail);
  Dlg().ShowMessage(text);
}

bool CPageProcess::PreTranslateMessage(const tk::Message& message) {
  switch (message.message) {
    case tk::kWmKeyDown:
      if (message.wparam != tk::kVkEscape) return false;
      GetParentSheet()->PostMessage(tk::MakeMessage(tk::kWmClose));
      return true;
    case WM_STATUS_LINE: {
      const std::string& text = message.text;
      Dlg().SetText(res::kIdcOperationLine, text);
      const std::string log = Dlg().Text(res::kIdcLog);
      Dlg().AppendText(res::kIdcLog, log.empty() || ends_line(log) ? text : "\r\n" + text);
      return true;
    }
    case WM_LOG_TEXT:
      Dlg().AppendText(res::kIdcLog, as_log_line(message.text));
      return true;
    case WM_PROGRESS:
      Dlg().SetProgress(res::kIdcProgress, static_cast<int>(message.wparam));
      Dlg().SetText(res::kIdcPercent, PercentText(message.wparam));
      return true;
    case WM_TASK_DONE:
      if (backup_.running()) {
        OnBackupDone(message);
      } else {
        OnTaskDone(message);
      }
      return true;
    case WM_BURN_BEGIN:
      for (int id : {res::kIdBack, res::kIdNext, res::kIdCancel}) GetParentSheet()->EnableButton(id, false);
      return true;
    default:
      return false;
  }
}
