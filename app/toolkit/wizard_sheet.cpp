/*
 * Moves a wizard through its pages while a toolkit window does the showing. Clicks, keys, posted
 * messages and the close box come in from that window, and the answers go back as calls to show a
 * page, set a button or end. Pages are added first, then EnsureCreated activates page 0 by
 * default; until a page is activated active_ is -1 and button clicks do nothing.
 */
#include "app/toolkit/wizard_sheet.h"

#include "app/resource_ids.h"

namespace tk {

WizardSheet::WizardSheet(const std::string& caption) : window_(CreateSheetWindow(*this, caption)) {}

WizardSheet::~WizardSheet() = default;

// Keeps only the pointer, so the caller owns the page and must keep it alive. The page knows its
// sheet before CreatePage is handed it.
void WizardSheet::AddPage(PropertyPage* page) {
  page->sheet_ = this;
  page->window_ = window_->CreatePage(*page);
  pages_.push_back(page);
}

void WizardSheet::SetWizardMode() { window_->LayOut(); }

PropertyPage* WizardSheet::GetPage(int index) const {
  if (index < 0 || index >= GetPageCount()) return nullptr;
  return pages_[static_cast<std::size_t>(index)];
}

bool WizardSheet::SetActivePage(int index) {
  PropertyPage* next = GetPage(index);
  if (next == nullptr) return false;
  if (PropertyPage* current = GetActivePage(); current != nullptr && current != next) window_->ShowPage(*current, false);
  // Changed before the new page's handlers run, so GetActivePage already gives that page inside
  // them.
  active_ = index;
  window_->ShowPage(*next, true);
  if (!next->initialised()) {
    next->MarkInitialised();
    next->OnInitDialog();
  }
  next->OnSetActive();
  return true;
}

void WizardSheet::ButtonClicked(int id) {
  PropertyPage* page = GetActivePage();
  if (page == nullptr) return;
  if (id == res::kIdNext) {
    // With three pages and active_ at 2, 2 + 1 < 3 fails: Next on the last page runs its handler
    // and moves nowhere.
    if (page->OnWizardNext() == kWizardDefault && active_ + 1 < GetPageCount()) SetActivePage(active_ + 1);
  } else if (id == res::kIdBack) {
    if (page->OnWizardBack() == kWizardDefault && active_ > 0) SetActivePage(active_ - 1);
  } else if (id == res::kIdCancel) {
    if (!page->OnQueryCancel()) return;
    page->OnCancel();
    // The sheet's own cancel: ends the wizard without the close handling.
    EndDialog(kResultCancel);
  }
}

void WizardSheet::PressButton(int button_id) {
  if (window_->HasControl(button_id) && window_->IsEnabled(button_id)) ButtonClicked(button_id);
}

void WizardSheet::SetButtonText(int id, const std::string& text) { window_->SetText(id, text); }

void WizardSheet::EnableButton(int id, bool enable) { window_->Enable(id, enable); }

void WizardSheet::EnsureCreated() {
  if (created_) return;
  // Set first, so that a nested call made while the first page initialises returns at once.
  created_ = true;
  OnInitDialog();
}

bool WizardSheet::OnInitDialog() { return SetActivePage(0); }

void WizardSheet::EndDialog(int result) {
  ended_ = true;
  window_->End(result);
}

void WizardSheet::Dispatch(const Message& message) {
  if (!PreTranslateMessage(message)) WindowProc(message);
}

bool WizardSheet::PreTranslateKey(PropertyPage* page, std::intptr_t virtual_key) {
  const Message message = MakeMessage(kWmKeyDown, virtual_key);
  if (page != nullptr && page->PreTranslateMessage(message)) return true;
  return PreTranslateMessage(message);
}

void WizardSheet::CloseBoxClicked() {
  if (ended_) return;
  if (!PreTranslateMessage(MakeMessage(kWmNcLButtonDown, kHitClose))) SendMessage(MakeMessage(kWmClose));
}

bool WizardSheet::PreTranslateMessage(const Message&) { return false; }

void WizardSheet::WindowProc(const Message& message) {
  if (message.message == kWmClose) OnClose();
}

void WizardSheet::OnClose() { EndDialog(kResultCancel); }

}  // namespace tk
