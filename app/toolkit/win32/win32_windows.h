#pragma once
// The dialog toolkit on Win32: the sheet is a comctl32 property sheet in
// wizard mode, each page a dialog from the resource script's templates
// (compiled into the program), every control reached by id with the
// platform's own messages. Posting goes through a mailbox and a wake-up
// message, so that no text is lost or leaked on the way.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/toolkit/property_page.h"
#include "app/toolkit/wizard_sheet.h"

namespace tkwin {

// UTF-8 <-> UTF-16, as the wide calls want.
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);

// Where a window's posted messages wait; the window drains it on the wake-up message.
struct Mailbox {
  std::mutex mutex;
  HWND target = nullptr;  // woken on each post; none yet: the messages wait
  bool closed = false;    // the window is gone: posts are dropped
  std::deque<tk::Message> queue;

  bool Post(tk::Message message);
  // The messages posted so far, in order.
  std::deque<tk::Message> Take();
};

// tk::Window over a dialog's child controls.
class ControlWindow : public virtual tk::Window {
 public:
  ControlWindow();
  HWND Handle() const { return hwnd_; }
  HWND Control(int id) const { return hwnd_ != nullptr ? GetDlgItem(hwnd_, id) : nullptr; }

  bool HasControl(int id) const override { return Control(id) != nullptr; }
  void SetText(int id, const std::string& text) override;
  std::string Text(int id) const override;
  void SetHint(int id, const std::string& text) override;
  void Enable(int id, bool enable) override;
  bool IsEnabled(int id) const override;
  void Show(int id, bool show) override;
  bool IsShown(int id) const override;
  void SetCheck(int id, bool checked) override;
  bool IsChecked(int id) const override;
  void SetItems(int id, const std::vector<std::string>& items) override;
  int ItemCount(int id) const override;
  std::string ItemText(int id, int index) const override;
  void SelectItem(int id, int index) override;
  int SelectedItem(int id) const override;
  void AppendText(int id, const std::string& text) override;
  void ListSetColumns(int id, const std::vector<int>& widths) override;
  void ListSetImages(int id, int bitmap) override;
  void ListDeleteAll(int id) override;
  void ListInsertRow(int id, int index, const std::string& label, int image) override;
  int ListRowCount(int id) const override;
  void ListSetText(int id, int row, int column, const std::string& text) override;
  std::string ListText(int id, int row, int column) const override;
  void ListSetImage(int id, int row, int image) override;
  int ListImage(int id, int row) const override;
  void ListSetData(int id, int row, std::intptr_t data) override;
  std::intptr_t ListData(int id, int row) const override;
  int ListSelectedRow(int id) const override;
  void ListSelectRow(int id, int row) override;
  void ListRedraw(int id) override;
  void SetProgress(int id, int value) override;
  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  std::string FileDialog(const tk::FileRequest& request) override;
  int TrackPopupMenu(int menu, tk::Point screen) override;
  void Post(tk::Message message) override;

 protected:
  // The window exists from here on; what was set before it did is done now.
  void Attach(HWND hwnd);
  void Detach();
  // Runs now when the window exists, else when it is attached.
  void Later(std::function<void()> action);
  // The messages posted to this window, delivered on the UI thread.
  std::deque<tk::Message> TakePosted() { return mailbox_->Take(); }
  // The mailbox outlives the window for posters on other threads; closed, it drops what they post.
  const std::shared_ptr<Mailbox>& SharedMailbox() const { return mailbox_; }

 private:
  HWND hwnd_ = nullptr;
  HWND tooltip_ = nullptr;
  std::vector<std::function<void()>> pending_;
  std::shared_ptr<Mailbox> mailbox_;
};

// A page: the property sheet page of the page's dialog template.
class PageWindow : public ControlWindow {
 public:
  explicit PageWindow(tk::PropertyPage& page);
  tk::PropertyPage& page() const { return page_; }
  // The page from its template, in the template's font or at `points`.
  HPROPSHEETPAGE Create(int points);

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR OnNotify(const NMHDR& header);

  tk::PropertyPage& page_;
  std::vector<std::uint8_t> resized_template_;  // the copy the page is made from, while it exists
};

// The point size of the pages' font at which the sheet fits the work area
// (the screen less the taskbar): the templates' own size where it fits,
// smaller on a small screen or at a large scale.
int FittingPagePoints(int template_id);

class SheetWindow : public ControlWindow, public tk::SheetWindow {
 public:
  SheetWindow(tk::WizardSheet& sheet, const std::string& caption);
  ~SheetWindow() override;

  void SetTitle(const std::string& text) override;
  std::string Title() const override { return title_; }
  std::unique_ptr<tk::Window> CreatePage(tk::PropertyPage& page) override;
  void LayOut() override {}
  void ShowPage(tk::PropertyPage& page, bool show) override;
  tk::Rect ClientRect() const override;
  void CreateStatic(int id, const std::string& text, const tk::Rect& rect, const std::string& hint) override;
  tk::MessagePoster Poster() override;
  void ShowModeless() override;
  int RunModal() override;
  void End(int result) override;

  tk::WizardSheet& sheet() const { return sheet_; }
  // Gives `page` its template's size under its own font: the sheet measures
  // the templates with its own font where that differs (Wine ignores
  // PSH_USEPAGEFONT), which cuts the pages at their right and bottom, or
  // leaves room around pages in a font made smaller to fit the screen. The
  // sheet is resized once, its buttons and lines moving with its edges.
  void FitPage(HWND page);
  // Moves the sheet inside the work area where it can be.
  void KeepOnScreen();
  // The page whose window `hwnd` is or is inside, or nullptr.
  tk::PropertyPage* PageOf(HWND hwnd) const;

 private:
  PROPSHEETHEADERW Header(bool modeless, std::vector<HPROPSHEETPAGE>& pages);
  static int CALLBACK SheetCallback(HWND hwnd, UINT message, LPARAM lparam);
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                       DWORD_PTR data);
  static LRESULT CALLBACK KeyHook(int code, WPARAM wparam, LPARAM lparam);

  tk::WizardSheet& sheet_;
  std::string title_;
  std::vector<PageWindow*> pages_;
  int result_ = 0;
  HHOOK key_hook_ = nullptr;
  bool fitted_ = false;
};

}  // namespace tkwin
