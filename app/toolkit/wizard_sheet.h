#pragma once
// The wizard sheet: property pages above the Back, Next and Cancel buttons.
// It is the main window the worker posts to; it sees every message and key
// press first (PreTranslateMessage) and handles WM_CLOSE. The window itself
// is the toolkit's (SheetWindow).
#include <string>
#include <vector>

#include "app/toolkit/dialog.h"
#include "app/toolkit/property_page.h"

namespace tk {

class WizardSheet;

// The toolkit's side of a sheet.
class SheetWindow : public virtual Window {
 public:
  virtual void SetTitle(const std::string& text) = 0;
  virtual std::string Title() const = 0;
  // The window of a page, built from the page's dialog template.
  virtual std::unique_ptr<Window> CreatePage(PropertyPage& page) = 0;
  // Lays out the page area and the wizard's buttons.
  virtual void LayOut() = 0;
  virtual void ShowPage(PropertyPage& page, bool show) = 0;
  virtual Rect ClientRect() const = 0;
  // A static control of the sheet's own, drawn greyed.
  virtual void CreateStatic(int id, const std::string& text, const Rect& rect, const std::string& hint) = 0;
  virtual MessagePoster Poster() = 0;
  // Shows the window without waiting (tests, pictures of the pages).
  virtual void ShowModeless() = 0;
  // Runs the window modally until EndDialog; returns its result.
  virtual int RunModal() = 0;
  virtual void End(int result) = 0;
};

// The toolkit's sheet window for `sheet` (implemented by each toolkit).
std::unique_ptr<SheetWindow> CreateSheetWindow(WizardSheet& sheet, const std::string& caption);

constexpr int kResultCancel = 2;

class WizardSheet {
 public:
  explicit WizardSheet(const std::string& caption);
  virtual ~WizardSheet();
  WizardSheet(const WizardSheet&) = delete;
  WizardSheet& operator=(const WizardSheet&) = delete;

  void AddPage(PropertyPage* page);
  void SetWizardMode();
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  PropertyPage* GetPage(int index) const;
  int GetActiveIndex() const { return active_; }
  PropertyPage* GetActivePage() const { return GetPage(active_); }
  // Activates a page: OnInitDialog the first time, then OnSetActive.
  bool SetActivePage(int index);

  // Presses a wizard button as a click would; a disabled button does nothing.
  void PressButton(int button_id);
  virtual void SetButtonText(int id, const std::string& text);
  virtual void EnableButton(int id, bool enable);

  // Thread-safe: queues the message for the sheet.
  void PostMessage(Message message) { window_->Post(std::move(message)); }
  // Handles the message now (UI thread).
  void SendMessage(const Message& message) { WindowProc(message); }
  MessagePoster Poster() { return window_->Poster(); }
  // Builds the window's content (OnInitDialog, first page) unless done; showing does it.
  void EnsureCreated();
  void Show() { window_->ShowModeless(); }
  int DoModal() { return window_->RunModal(); }
  void EndDialog(int result);
  bool Ended() const { return ended_; }
  std::string Title() const { return window_->Title(); }
  SheetWindow& Dlg() const { return *window_; }

  // Called by the toolkit's window.
  void ButtonClicked(int id);
  // A posted message: pre-translation, then the window procedure.
  void Dispatch(const Message& message);
  // A key press in `page` (nullptr: in the sheet's own window): the page's
  // pre-translation, then the sheet's; true when taken.
  bool PreTranslateKey(PropertyPage* page, std::intptr_t virtual_key);
  // The close box: WM_CLOSE unless the pre-translation takes the click.
  void CloseBoxClicked();

 protected:
  virtual bool OnInitDialog();
  virtual bool PreTranslateMessage(const Message& message);
  // The window procedure for messages nobody pre-translated.
  virtual void WindowProc(const Message& message);
  virtual void OnClose();

 private:
  std::unique_ptr<SheetWindow> window_;
  std::vector<PropertyPage*> pages_;
  int active_ = -1;
  bool created_ = false;
  bool ended_ = false;
};

}  // namespace tk
