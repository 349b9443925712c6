#pragma once
// A page of the wizard sheet: a dialog template's window, and the operations
// the sheet calls when the page is shown, left or pressed.
#include "app/toolkit/dialog.h"

namespace tk {

class WizardSheet;

// Results of OnWizardNext and OnWizardBack.
constexpr int kWizardDefault = 0;  // go on to the next or previous page
constexpr int kWizardStay = -1;    // stay on this page

// Notifications of a page's controls.
enum class Notify { kDoubleClick, kRightClick, kClicked };

class PropertyPage {
 public:
  explicit PropertyPage(int template_id) : template_id_(template_id) {}
  virtual ~PropertyPage() = default;
  PropertyPage(const PropertyPage&) = delete;
  PropertyPage& operator=(const PropertyPage&) = delete;

  int TemplateId() const { return template_id_; }
  WizardSheet* GetParentSheet() const { return sheet_; }
  // The page's window; exists from AddPage on.
  Window& Dlg() const { return *window_; }

  // Once, the first time the page is shown.
  virtual bool OnInitDialog() { return true; }
  // Each time the page becomes the active page.
  virtual bool OnSetActive() { return true; }
  virtual int OnWizardNext() { return kWizardDefault; }
  virtual int OnWizardBack() { return kWizardDefault; }
  // The Cancel button: false keeps the wizard open, true lets OnCancel and
  // the sheet's own cancel follow.
  virtual bool OnQueryCancel() { return true; }
  virtual void OnCancel() {}
  // Sees the page's messages and its controls' key presses first; true
  // consumes the message.
  virtual bool PreTranslateMessage(const Message&) { return false; }
  // A control's notification (`screen`: where the pointer was).
  virtual void OnNotify(int /*id*/, Notify /*code*/, Point /*screen*/) {}

  // Thread-safe.
  void PostMessage(Message message) { window_->Post(std::move(message)); }
  bool initialised() const { return initialised_; }
  void MarkInitialised() { initialised_ = true; }

 private:
  friend class WizardSheet;
  int template_id_;
  WizardSheet* sheet_ = nullptr;
  std::unique_ptr<Window> window_;
  bool initialised_ = false;
};

}  // namespace tk
