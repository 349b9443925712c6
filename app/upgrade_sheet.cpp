#include "app/upgrade_sheet.h"

#include <cstdio>
#include <cstdlib>

#include "app/banner_suffix.h"
#include "app/shared/program_version.h"
#include "app/resource_ids.h"
#include "app/shared/session_lifecycle.h"
#include "app/shared/setup_hints.h"
#include "app/worker_messages.h"
#include "session/session.h"

namespace {

constexpr int kSelectPage = 1;
// The footer: a 15-pixel strip, 2 pixels above the bottom, over the left half.
constexpr int kFooterInset = 2;
constexpr int kFooterTop = 17;

void end_process() { std::_Exit(EXIT_SUCCESS); }

CUpgradeSheet::ProcessExit& process_exit() {
  static CUpgradeSheet::ProcessExit exit = end_process;
  return exit;
}

bool IsWorkerMessage(unsigned id) {
  return id == WM_STATUS_LINE || id == WM_LOG_TEXT || id == WM_PROGRESS || id == WM_TASK_DONE || id == WM_BURN_BEGIN;
}

}  // namespace

CUpgradeSheet::CUpgradeSheet(Session& session)
    : WizardSheet(tk::ResourceString(res::kStringCaption)),
      session_(session),
      connect_page_(session),
      select_page_(session, backup_),
      process_page_(session, backup_) {
  AddPages();
  // The file check's refusals are the wizard's message boxes, with the reason beside the check's own text.
  session_.SetNoticeCallback([this](const std::string& text) {
    const std::string reason = file_refusal_reason(session_.file_refusal);
    Dlg().ShowMessage(reason.empty() ? text : text + "\n\n" + reason);
  });
}

// The session outlives the sheet: nothing it reports may reach the sheet afterwards.
CUpgradeSheet::~CUpgradeSheet() {
  session_.SetEventSink(nullptr);
  session_.SetNoticeCallback(nullptr);
}

void CUpgradeSheet::BecomeMainWindow() {
  session_.SetEventSink([post = Poster()](const SessionEvent& event) {
    if (std::optional<WorkerMessage> message = worker_message_for(event)) post(std::move(*message));
  });
}

void CUpgradeSheet::AddPages() {
  AddPage(&connect_page_);
  AddPage(&select_page_);
  AddPage(&process_page_);
  SetWizardMode();
}

void CUpgradeSheet::SetProcessExit(ProcessExit exit) { process_exit() = exit ? std::move(exit) : end_process; }

std::string CUpgradeSheet::VersionTitle(std::uint32_t version) {
  if (version == 0) return res::kTitleText;
  char title[128];
  std::snprintf(title, sizeof title, res::kVersionTitleFormat, res::kTitleText, static_cast<int>(version >> 4),
                static_cast<int>(version & 0xF));
  return title;
}

void CUpgradeSheet::ShowVersionTitle(std::uint32_t version) { Dlg().SetTitle(VersionTitle(version)); }

bool CUpgradeSheet::OnInitDialog() {
  const bool result = WizardSheet::OnInitDialog();
  ShowVersionTitle(0);
  CreateFooter();
  return result;
}

void CUpgradeSheet::CreateFooter() {
  const tk::Rect client = Dlg().ClientRect();
  tk::Rect footer;
  footer.left = client.left + kFooterInset;
  footer.right = footer.left + (client.right - footer.left) / 2;
  footer.bottom = client.bottom - kFooterInset;
  footer.top = client.bottom - kFooterTop;
  // The title's text is fixed, so the build's version shows when the footer is hovered.
  Dlg().CreateStatic(res::kIdcFooter, std::string(res::kFooterText) + stb_banner_suffix(), footer,
                     std::string(res::kAppName) + " " + program_version_text());
}

bool CUpgradeSheet::PreTranslateMessage(const tk::Message& message) {
  if (message.message == WM_BURN_BEGIN) burn_announced_ = true;
  if (message.message == WM_TASK_DONE) burn_announced_ = false;
  if (IsWorkerMessage(message.message)) {
    // Goes to the page showing now, even if the sheet moves on before the page takes it.
    if (tk::PropertyPage* page = GetActivePage()) page->PostMessage(message);
    return true;
  }
  switch (message.message) {
    case WM_CONNECT_DONE:
      if (message.wparam == 1) {
        ShowVersionTitle(session_.protocol_version);
        SetActivePage(kSelectPage);
      } else {
        SetButtonText(res::kIdNext, "Connect");
        if (!message.text.empty()) Dlg().ShowMessage(message.text);
      }
      return true;
    case tk::kWmKeyDown:
      if (message.wparam == tk::kVkEscape) {
        PostMessage(tk::MakeMessage(tk::kWmClose));
        return true;
      }
      if (message.wparam == tk::kVkReturn) {
        PressButton(res::kIdNext);
        return true;
      }
      return false;
    case tk::kWmNcLButtonDown:
      if (message.wparam != tk::kHitClose) return false;
      PostMessage(tk::MakeMessage(tk::kWmClose));
      return true;
    default:
      return false;
  }
}

void CUpgradeSheet::OnClose() {
  // While flash is written nothing may end the program.
  if (burn_announced_ || session_.thread_state() == ThreadState::kBurning) return;
  if (!shutdown_session(session_)) process_exit()();
  EndDialog(tk::kResultCancel);
}
