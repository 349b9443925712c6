#include "app/page_process.h"

#include <QLabel>
#include <QProgressBar>

#include "app/log_view.h"
#include "app/pictures.h"
#include "app/resource_ids.h"
#include "app/toolkit_dialogs.h"
#include "app/wizard_sheet.h"
#include "session/session.h"

namespace {

constexpr int kConnectPage = 0;
constexpr char kExitDuringUpgrade[] = "The upgrade is still running. Stop it and exit?";
constexpr char kExitDuringDump[] = "The dump is still running. Stop it and exit?";
constexpr char kCannotExitWhileBurning[] = "Burning flash: the program cannot end now. Do not power off.";

QString PercentText(std::intptr_t value) { return QString::asprintf("%u", static_cast<unsigned>(value)) + QLatin1Char('%'); }

}  // namespace

CPageProcess::CPageProcess(tk::WizardSheet* sheet, Session& session)
    : PropertyPage(res::kDialogProcess, sheet), session_(session) {
  Place(new pictures::PictureControl(res::kBitmapProcess, this), 0, 0, 0, 92, 193);
  status_ = new QLabel(QStringLiteral("Downloading.."));
  Place(status_, res::kIdcOperationLine, 125, 10, 202, 8);
  progress_ = new QProgressBar;
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  Place(progress_, res::kIdcProgress, 125, 24, 163, 14);
  percent_ = new QLabel(QStringLiteral("0%"));
  Place(percent_, res::kIdcPercent, 297, 29, 25, 8);
  log_ = new LogView(LogView::Scrolling::kVerticalBar);
  Place(log_, res::kIdcLog, 126, 46, 198, 144);
}

bool CPageProcess::OnSetActive() {
  status_->clear();
  log_->Clear();
  tk::WizardSheet* sheet = GetParentSheet();
  sheet->EnableButton(res::kIdBack, false);
  sheet->EnableButton(res::kIdNext, true);
  sheet->EnableButton(res::kIdCancel, true);
  sheet->SetButtonText(res::kIdBack, QStringLiteral("< Back"));
  sheet->SetButtonText(res::kIdNext, QStringLiteral("Cancel"));
  sheet->SetButtonText(res::kIdCancel, QStringLiteral("Exit"));
  progress_->setValue(0);
  percent_->setText(PercentText(0));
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
  if (!tk::AskYesNo(this, QString::fromUtf8(question))) return false;
  if (session_.RequestCancel()) return true;
  tk::MessageBox(this, QString::fromUtf8(kCannotExitWhileBurning));
  return false;
}

int CPageProcess::OnWizardBack() {
  GetParentSheet()->SetActivePage(kConnectPage);
  return tk::kWizardStay;
}

void CPageProcess::OnTaskDone(bool failed, bool cancelled, const std::string& detail) {
  tk::WizardSheet* sheet = GetParentSheet();
  if (cancelled) {
    sheet->SetActivePage(kConnectPage);
    return;
  }
  for (int id : {res::kIdBack, res::kIdNext, res::kIdCancel}) sheet->EnableButton(id, true);
  sheet->SetButtonText(res::kIdBack, QStringLiteral("Restart"));
  sheet->SetButtonText(res::kIdNext, QStringLiteral("Finish"));
  sheet->SetButtonText(res::kIdCancel, QStringLiteral("Exit"));
  const QString operation = session_.mode == kModeUpgrade ? QStringLiteral("Upgrade ") : QStringLiteral("Dump ");
  QString text = operation + (failed ? QStringLiteral("Error") : QStringLiteral("Success!"));
  // Why it failed, where the result code alone does not say it (a busy port,
  // a burn whose result is unknown).
  if (failed && !detail.empty()) text += QStringLiteral("\n") + QString::fromStdString(detail).trimmed();
  tk::MessageBox(this, text);
}

bool CPageProcess::PreTranslateMessage(const tk::Message& message) {
  switch (message.message) {
    case tk::kWmKeyDown:
      if (message.wparam != tk::kVkEscape) return false;
      GetParentSheet()->PostMessage(tk::MakeMessage(tk::kWmClose));
      return true;
    case WM_STATUS_LINE: {
      const QString text = QString::fromStdString(message.text);
      status_->setText(text);
      log_->Append(log_->Text().isEmpty() ? text : QStringLiteral("\r\n") + text);
      return true;
    }
    case WM_LOG_TEXT:
      log_->Append(QString::fromStdString(message.text));
      return true;
    case WM_PROGRESS:
      progress_->setValue(static_cast<int>(message.wparam));
      percent_->setText(PercentText(message.wparam));
      return true;
    case WM_TASK_DONE:
      OnTaskDone(message.wparam != 0, message.lparam != 0, message.text);
      return true;
    case WM_BURN_BEGIN:
      for (int id : {res::kIdBack, res::kIdNext, res::kIdCancel}) GetParentSheet()->EnableButton(id, false);
      return true;
    default:
      return false;
  }
}
