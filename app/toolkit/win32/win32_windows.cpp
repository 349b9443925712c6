/*
 * Runs the toolkit's wizard on a Win32 property sheet. SheetWindow::Header creates the pages,
 * PropertySheetW calls SheetCallback, and that attaches the sheet's handle, subclasses it and
 * hooks the keys; a page gets its handle in WM_INITDIALOG. Changes asked for earlier wait in
 * pending_ until Attach runs them, while queries return an empty or default value. Posted messages
 * pass through a Mailbox, and a wake-up message makes the window fetch them. Next, Back and Cancel
 * become clicks on the toolkit's WizardSheet, which decides what happens.
 */
#include "app/toolkit/win32/win32_windows.h"

#include <commdlg.h>
#include <windowsx.h>

#include <algorithm>
#include <map>
#include <span>

#include "app/resource_ids.h"
#include "app/toolkit/app_dialogs.h"
#include "app/toolkit/dialog_template.h"
#include "app/toolkit/screen_fit.h"

// Windows' own value; MinGW-w64's headers lack the name.
#ifndef PSH_USEPAGEFONT
#define PSH_USEPAGEFONT 0x00800000
#endif

namespace tkwin {
namespace {

// The mailbox's wake-up: "messages wait for you".
constexpr UINT kWmWake = WM_APP + 0x200;
// "Put the sheet's title back": a wizard's caption follows each page's template once shown.
constexpr UINT kWmKeepTitle = WM_APP + 0x201;
// The most characters ControlWindow::Text returns; a longer text loses its end.
constexpr int kTextLimit = 32768;

// A null name stands for the program's own file, so resources are looked up there.
HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// A dialog template as the program carries it; empty where there is none.
std::span<const std::uint8_t> TemplateBytes(int template_id) {
  // Each step hands a null on to the next, so one test at the end covers them all. The bytes
  // belong to the loaded module: nothing has to be freed, and the span stays valid while the
  // program runs.
  HRSRC found = FindResourceW(Instance(), MAKEINTRESOURCEW(template_id), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
  HGLOBAL loaded = found != nullptr ? LoadResource(Instance(), found) : nullptr;
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return {};
  return {static_cast<const std::uint8_t*>(bytes), SizeofResource(Instance(), found)};
}

// What a wizard adds around its page, in the page's dialog units: the line
// and the row of buttons below it, the margins at its sides; a little more
// than comctl32 takes, so that the prediction errs on the small side.
constexpr int kSheetExtraWidthDlu = 16;
constexpr int kSheetExtraHeightDlu = 44;

// The dialog base units of a font, as the dialog manager computes them.
SIZE DialogBaseUnits(const std::u16string& face, int points) {
  struct ScreenDc {
    HDC dc = GetDC(nullptr);
    ~ScreenDc() { ReleaseDC(nullptr, dc); }
  } screen;
  LOGFONTW wanted{};
  // A negative height asks for the size of the characters without the leading above them, as point
  // sizes mean it: 8 points at 96 dpi give MulDiv(8, 96, 72) = 11, so -11.
  wanted.lfHeight = -MulDiv(points, GetDeviceCaps(screen.dc, LOGPIXELSY), 72);
  wanted.lfWeight = FW_NORMAL;
  wanted.lfCharSet = DEFAULT_CHARSET;
  // One place stays free for the closing NUL, which the zeroed structure already holds.
  const std::size_t length = std::min(face.size(), static_cast<std::size_t>(LF_FACESIZE - 1));
  std::copy_n(face.begin(), length, wanted.lfFaceName);
  struct Font {
    HFONT handle;
    ~Font() { if (handle != nullptr) DeleteObject(handle); }
  } font{CreateFontIndirectW(&wanted)};
  const HGDIOBJ before = SelectObject(screen.dc, font.handle);
  TEXTMETRICW metrics{};
  GetTextMetricsW(screen.dc, &metrics);
  static constexpr wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE letters{};
  GetTextExtentPoint32W(screen.dc, kLetters, 52, &letters);
  // A font must not be deleted while it is selected, so the old one goes back before the Font and
  // ScreenDc destructors run.
  SelectObject(screen.dc, before);
  // The average width of the 52 letters, rounded: 312 pixels give 312 / 26 = 12 and (12 + 1) / 2 =
  // 6; 338 pixels, 6.5 on average, give 7.
  return {(letters.cx / 26 + 1) / 2, metrics.tmHeight};
}

// The sheet's outer size with pages in `face` at `points`.
tk::Extent PredictedSheet(const std::u16string& face, int points) {
  const SIZE units = DialogBaseUnits(face, points);
  // A horizontal dialog unit is a quarter of the base width, a vertical one an eighth of the base
  // height. With base units of 6 x 13 the extra 16 units of width make 24 pixels, and the extra 44
  // of height make 72.
  RECT frame{0, 0, MulDiv(res::kPageWidthDlu + kSheetExtraWidthDlu, units.cx, 4),
             MulDiv(res::kPageHeightDlu + kSheetExtraHeightDlu, units.cy, 8)};
  // Grows the rectangle outward from the client area, so left and top turn negative and the size
  // has to be taken as a difference.
  AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, FALSE, WS_EX_DLGMODALFRAME);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

// The primary monitor without its taskbar; the whole screen if the system does not tell.
RECT WorkArea() {
  RECT area{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
    area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  return area;
}

std::wstring Caption() { return Wide(res::kAppName); }

// "description|pattern|" pairs become the NUL-separated form the file dialogs take.
std::wstring DialogFilter(const std::string& pairs) {
  std::wstring filter = Wide(pairs);
  std::replace(filter.begin(), filter.end(), L'|', L'\0');
  // The list has to end in two NULs. "Text|*.txt|" has one from its last bar and gets the second
  // here; without that bar, the second is the one c_str() ends with.
  filter.push_back(L'\0');
  return filter;
}

// Where every file dialog starts; empty: the dialog's own choice.
std::wstring& FileDialogFolder() {
  static std::wstring folder;
  return folder;
}

// Shared by the dialogs of ControlWindow and by AppMessageBox. An empty callback means that the
// real dialog is shown.
tk::ScriptedAnswers& Answers() {
  static tk::ScriptedAnswers answers;
  return answers;
}

// The ticks of RepeatEvery by timer id; one runs at a time.
std::map<UINT_PTR, std::function<bool()>>& Ticks() {
  static std::map<UINT_PTR, std::function<bool()>> ticks;
  return ticks;
}

void CALLBACK OnTick(HWND, UINT, UINT_PTR id, DWORD) {
  static bool ticking = false;
  auto found = Ticks().find(id);
  // A tick that opens a modal dialog runs a message loop, in which timers go on firing. Such a
  // call is dropped, and that timer tries again at its next interval. An id without an entry
  // belongs to a repeat that has ended.
  if (ticking || found == Ticks().end()) return;
  ticking = true;
  // A tick may itself call RepeatEvery: adding to a std::map leaves found valid.
  const bool again = found->second();
  ticking = false;
  if (!again) {
    // KillTimer does not take back a timer message already in the queue; once the entry is erased,
    // OnTick ignores it.
    KillTimer(nullptr, id);
    Ticks().erase(id);
  }
}

// The mask names the fields that count; the list view ignores the others. The column stays 0, the
// row's label, unless the caller sets iSubItem.
LVITEMW RowItem(int row, UINT mask) {
  LVITEMW item{};
  item.mask = mask;
  item.iItem = row;
  return item;
}

}  // namespace

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  // The first call measures, the second converts. The length is passed along, so no closing NUL is
  // counted and NULs inside the text survive. A length of 0 would make the call fail, hence the
  // early return.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  // Measures and converts as Wide does. The last two arguments have to be null for UTF-8.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

// Callable from another thread. Without a window the message waits in the queue, and Attach sends
// the wake-up; after Detach it is refused with false.
bool Mailbox::Post(tk::Message message) {
  std::lock_guard<std::mutex> lock(mutex);
  if (closed) return false;
  queue.push_back(std::move(message));
  // PostMessageW queues and returns without waiting, so the window's thread cannot block on the
  // mutex held here for long. There is one wake-up per message, but Take empties the queue, so
  // later ones may find nothing to do.
  if (target != nullptr) PostMessageW(target, kWmWake, 0, 0);
  return true;
}

std::deque<tk::Message> Mailbox::Take() {
  std::lock_guard<std::mutex> lock(mutex);
  std::deque<tk::Message> taken;
  // Swapped out under the lock, so that the messages are handled after it is released and a
  // handler can post again without a deadlock.
  taken.swap(queue);
  return taken;
}

// ---- controls by id

ControlWindow::ControlWindow() : mailbox_(std::make_shared<Mailbox>()) {}

// Has to run on the window's thread, as the pending actions change its controls directly.
void ControlWindow::Attach(HWND hwnd) {
  hwnd_ = hwnd;
  std::vector<std::function<void()>> pending;
  // hwnd_ is already set, so an action that calls Later in turn, as CreateStatic's does through
  // SetHint, runs at once and does not add to the list being walked.
  pending.swap(pending_);
  for (const auto& action : pending) action();
  std::lock_guard<std::mutex> lock(mailbox_->mutex);
  mailbox_->target = hwnd;
  // Messages posted before the window existed sent no wake-up; this one covers all of them.
  if (!mailbox_->queue.empty()) PostMessageW(hwnd, kWmWake, 0, 0);
}

// Can run more than once: the sheet calls it on WM_NCDESTROY and again in its destructor.
void ControlWindow::Detach() {
  {
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    mailbox_->target = nullptr;
    // Closing is final. A poster may hold the mailbox longer than this window lives, and from here
    // on its Post returns false.
    mailbox_->closed = true;
    mailbox_->queue.clear();
  }
  hwnd_ = nullptr;
  // The tooltip window is owned by the window it was created for and is destroyed with it, so only
  // the handle is forgotten.
  tooltip_ = nullptr;
}

// Runs the action now, or keeps it until Attach, which runs the kept ones in the order they came.
// An action may therefore run long after the call, so the callers capture their arguments by
// value.
void ControlWindow::Later(std::function<void()> action) {
  if (hwnd_ != nullptr) {
    action();
  } else {
    pending_.push_back(std::move(action));
  }
}

void ControlWindow::SetText(int id, const std::string& text) {
  Later([this, id, text] { SetDlgItemTextW(hwnd_, id, Wide(text).c_str()); });
}

std::string ControlWindow::Text(int id) const {
  HWND control = Control(id);
  if (control == nullptr) return {};
  const int length = std::min(GetWindowTextLengthW(control), kTextLimit);
  // One more than the length, for the NUL that GetWindowTextW writes; the resize below takes it
  // off again.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return Narrow(text);
}

void ControlWindow::SetHint(int id, const std::string& text) {
  Later([this, id, text] {
    HWND control = Control(id);
    if (control == nullptr) return;
    // One tooltip window serves the hints of all controls and is made with the first hint.
    if (tooltip_ == nullptr) {
      tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, Instance(), nullptr);
    }
    std::wstring wide = Wide(text);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The tool is named by the control's handle, not by a rectangle, and the tooltip watches the
    // control's mouse messages itself.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = wide.data();
    // The old entry goes first, so a new text replaces it instead of adding a second one. An empty
    // text thus just removes the hint.
    SendMessageW(tooltip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    if (!wide.empty()) SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  });
}

void ControlWindow::Enable(int id, bool enable) {
  Later([this, id, enable] {
    if (HWND control = Control(id)) EnableWindow(control, enable ? TRUE : FALSE);
  });
}

bool ControlWindow::IsEnabled(int id) const {
  HWND control = Control(id);
  return control != nullptr && IsWindowEnabled(control);
}

void ControlWindow::Show(int id, bool show) {
  Later([this, id, show] {
    if (HWND control = Control(id)) ShowWindow(control, show ? SW_SHOW : SW_HIDE);
  });
}

bool ControlWindow::IsShown(int id) const {
  HWND control = Control(id);
  // Reads the control's own style bit. IsWindowVisible would also say no while the page around the
  // control is hidden.
  return control != nullptr && (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

void ControlWindow::SetCheck(int id, bool checked) {
  Later([this, id, checked] { CheckDlgButton(hwnd_, id, checked ? BST_CHECKED : BST_UNCHECKED); });
}

bool ControlWindow::IsChecked(int id) const {
  return hwnd_ != nullptr && IsDlgButtonChecked(hwnd_, id) == BST_CHECKED;
}

void ControlWindow::SetItems(int id, const std::vector<std::string>& items) {
  Later([this, id, items] {
    HWND combo = Control(id);
    if (combo == nullptr) return;
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    // The closed list is narrow; its drop-down shows every item in full.
    HDC dc = GetDC(combo);
    // Texts are measured in the font the combo box draws with; a fresh device context has another
    // one selected.
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(combo, WM_GETFONT, 0, 0)));
    int widest = 0;
    for (const std::string& item : items) {
      const std::wstring wide = Wide(item);
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
      SIZE size{};
      GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
      widest = std::max(widest, static_cast<int>(size.cx));
    }
    SelectObject(dc, old);
    ReleaseDC(combo, dc);
    // Twice a scroll bar's width is added, which keeps the longest item clear of the list's own
    // bar: 200 pixels of text and a bar of 17 give 234.
    SendMessageW(combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(widest + 2 * GetSystemMetrics(SM_CXVSCROLL)), 0);
    // No item is selected after filling, so SelectedItem gives -1 until SelectItem is called.
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  });
}

int ControlWindow::ItemCount(int id) const {
  HWND combo = Control(id);
  return combo != nullptr ? static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0)) : 0;
}

std::string ControlWindow::ItemText(int id, int index) const {
  HWND combo = Control(id);
  if (combo == nullptr) return {};
  const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  // CB_ERR, -1, comes back for an index outside the list and has to be caught before the length is
  // used as a size.
  if (length == CB_ERR) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return Narrow(text);
}

void ControlWindow::SelectItem(int id, int index) {
  Later([this, id, index] { SendDlgItemMessageW(hwnd_, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0); });
}

int ControlWindow::SelectedItem(int id) const {
  HWND combo = Control(id);
  // CB_GETCURSEL gives -1 when nothing is selected, the same answer as for a missing control.
  return combo != nullptr ? static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)) : -1;
}

// Appended at the end, then the log scrolled by its number of lines so that its end is in view.
void ControlWindow::AppendText(int id, const std::string& text) {
  Later([this, id, text] {
    HWND edit = Control(id);
    if (edit == nullptr || text.empty()) return;
    const int end = GetWindowTextLengthW(edit);
    // An empty selection at the end makes EM_REPLACESEL insert there and replace nothing; its
    // FALSE keeps the insertion out of the undo buffer.
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
    SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(Wide(text).c_str()));
    const LRESULT lines = SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
    // The total number of lines is more than is left to scroll; the control stops at its last
    // line.
    SendMessageW(edit, EM_LINESCROLL, 0, lines);
  });
}

void ControlWindow::ListSetColumns(int id, const std::vector<int>& widths) {
  Later([this, id, widths] {
    HWND list = Control(id);
    if (list == nullptr) return;
    // Without this style the highlight of a selected row covers the first column only.
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
    for (std::size_t i = 0; i < widths.size(); ++i) {
      LVCOLUMNW column{};
      column.mask = LVCF_WIDTH | LVCF_SUBITEM;
      column.cx = widths[i];
      column.iSubItem = static_cast<int>(i);
      SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    // The last column reaches the list's right edge, so that the selected
    // row is highlighted across the list as in the Qt toolkit.
    if (!widths.empty()) ListView_SetColumnWidth(list, static_cast<int>(widths.size() - 1), LVSCW_AUTOSIZE_USEHEADER);
  });
}

// The image list from a bitmap of 16 x 16 images side by side; the list view destroys it with itself.
void ControlWindow::ListSetImages(int id, int bitmap) {
  Later([this, id, bitmap] {
    HWND list = Control(id);
    if (list == nullptr) return;
    HIMAGELIST images = ImageList_LoadImageW(Instance(), MAKEINTRESOURCEW(bitmap), res::kRowImageSize, 0,
                                             CLR_DEFAULT, IMAGE_BITMAP, LR_CREATEDIBSECTION);
    // A failed load leaves the list without pictures, and the rows still show their texts.
    if (images != nullptr) ListView_SetImageList(list, images, LVSIL_SMALL);
  });
}

void ControlWindow::ListDeleteAll(int id) {
  Later([this, id] {
    if (HWND list = Control(id)) ListView_DeleteAllItems(list);
  });
}

void ControlWindow::ListInsertRow(int id, int index, const std::string& label, int image) {
  Later([this, id, index, label, image] {
    HWND list = Control(id);
    if (list == nullptr) return;
    std::wstring text = Wide(label);
    LVITEMW item = RowItem(index, LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM);
    item.pszText = text.data();
    item.iImage = image;
    // A new row carries 0 until ListSetData gives it a value.
    item.lParam = 0;
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  });
}

int ControlWindow::ListRowCount(int id) const {
  HWND list = Control(id);
  return list != nullptr ? ListView_GetItemCount(list) : 0;
}

void ControlWindow::ListSetText(int id, int row, int column, const std::string& text) {
  Later([this, id, row, column, text] {
    HWND list = Control(id);
    if (list == nullptr) return;
    std::wstring wide = Wide(text);
    LVITEMW item = RowItem(row, LVIF_TEXT);
    item.iSubItem = column;
    item.pszText = wide.data();
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  });
}

std::string ControlWindow::ListText(int id, int row, int column) const {
  HWND list = Control(id);
  // A row outside the list gives an empty text, the same as an empty cell.
  if (list == nullptr || row < 0 || row >= ListView_GetItemCount(list)) return {};
  // Room for 1023 characters and the closing NUL; a longer cell text is cut.
  std::wstring text(1024, L'\0');
  LVITEMW item = RowItem(row, LVIF_TEXT);
  item.iSubItem = column;
  item.pszText = text.data();
  item.cchTextMax = static_cast<int>(text.size());
  const LRESULT length = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  text.resize(static_cast<std::size_t>(length));
  return Narrow(text);
}

void ControlWindow::ListSetImage(int id, int row, int image) {
  Later([this, id, row, image] {
    HWND list = Control(id);
    if (list == nullptr) return;
    LVITEMW item = RowItem(row, LVIF_IMAGE);
    item.iImage = image;
    SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  });
}

int ControlWindow::ListImage(int id, int row) const {
  HWND list = Control(id);
  if (list == nullptr) return -1;
  LVITEMW item = RowItem(row, LVIF_IMAGE);
  // The message fails for a row that does not exist, which gives -1 as a missing control does.
  if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return -1;
  return item.iImage;
}

void ControlWindow::ListSetData(int id, int row, std::intptr_t data) {
  Later([this, id, row, data] {
    HWND list = Control(id);
    if (list == nullptr) return;
    LVITEMW item = RowItem(row, LVIF_PARAM);
    item.lParam = static_cast<LPARAM>(data);
    SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  });
}

// A missing control, a missing row and a row whose data is 0 all give 0.
std::intptr_t ControlWindow::ListData(int id, int row) const {
  HWND list = Control(id);
  if (list == nullptr) return 0;
  LVITEMW item = RowItem(row, LVIF_PARAM);
  if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return 0;
  return static_cast<std::intptr_t>(item.lParam);
}

int ControlWindow::ListSelectedRow(int id) const {
  HWND list = Control(id);
  // The search begins after row -1, so at the first row, and gives -1 when none is selected.
  return list != nullptr ? ListView_GetNextItem(list, -1, LVNI_SELECTED) : -1;
}

void ControlWindow::ListSelectRow(int id, int row) {
  Later([this, id, row] {
    HWND list = Control(id);
    if (list == nullptr) return;
    // Row -1 stands for all rows: selection and focus are cleared everywhere first, so one row at
    // most is selected afterwards. A negative row leaves the list without a selection.
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    if (row >= 0) ListView_SetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  });
}

// Marked for repaint, its background erased, and repainted now.
void ControlWindow::ListRedraw(int id) {
  Later([this, id] {
    if (HWND list = Control(id)) RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  });
}

void ControlWindow::SetProgress(int id, int value) {
  Later([this, id, value] { SendDlgItemMessageW(hwnd_, id, PBM_SETPOS, static_cast<WPARAM>(value), 0); });
}

void ControlWindow::ShowMessage(const std::string& text) {
  if (Answers().message) return Answers().message(text);
  MessageBoxW(hwnd_, Wide(text).c_str(), Caption().c_str(), MB_OK);
}

bool ControlWindow::AskYesNo(const std::string& text) {
  if (Answers().question) return Answers().question(text);
  // The second button, No, is the default, as in the Qt toolkit.
  return MessageBoxW(hwnd_, Wide(text).c_str(), Caption().c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

std::string ControlWindow::FileDialog(const tk::FileRequest& request) {
  if (Answers().file) return Answers().file(request);
  // Used in both directions: the dialog reads the offered name from it and writes the chosen path,
  // up to 8 x 260 = 2080 characters with the closing NUL.
  std::wstring path(MAX_PATH * 8, L'\0');
  const std::wstring initial = Wide(request.initial_name);
  // At most one character less than the buffer is copied, so a NUL remains behind the name.
  std::copy(initial.begin(), initial.begin() + std::min(initial.size(), path.size() - 1), path.begin());
  // The structure below keeps bare pointers into these strings, so they have to live until the
  // dialog has returned.
  const std::wstring filter = DialogFilter(request.filter);
  const std::wstring extension = Wide(request.extension);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = hwnd_;
  dialog.lpstrFilter = filter.c_str();
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  // Null means that no extension is added to a name typed without one.
  dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
  dialog.lpstrInitialDir = FileDialogFolder().empty() ? nullptr : FileDialogFolder().c_str();
  // The overwrite question matters for saving. Saving needs an existing folder, opening an
  // existing file.
  dialog.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_EXPLORER | OFN_NOCHANGEDIR |
                 (request.save ? OFN_PATHMUSTEXIST : OFN_FILEMUSTEXIST);
  const BOOL chosen = request.save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
  // A cancelled dialog and a failed one both give an empty path.
  if (!chosen) return {};
  // Cuts the buffer at the first NUL; otherwise the unused rest would be part of the returned
  // path.
  path.resize(wcslen(path.c_str()));
  return Narrow(path);
}

int ControlWindow::TrackPopupMenu(int menu, tk::Point screen) {
  HMENU loaded = LoadMenuW(Instance(), MAKEINTRESOURCEW(menu));
  if (loaded == nullptr) return 0;
  // The resource is a menu bar, and its first popup is what gets shown. TPM_RETURNCMD makes the
  // call return the chosen command instead of sending WM_COMMAND, with 0 when the menu is
  // dismissed. The "::" reaches the Windows function, which this method's name hides.
  const int command = static_cast<int>(::TrackPopupMenu(GetSubMenu(loaded, 0), TPM_RIGHTBUTTON | TPM_RETURNCMD, screen.x,
                                                        screen.y, 0, hwnd_, nullptr));
  // Destroys the popup along with the menu it belongs to.
  DestroyMenu(loaded);
  return command;
}

void ControlWindow::Post(tk::Message message) { mailbox_->Post(std::move(message)); }

// ---- pages

PageWindow::PageWindow(tk::PropertyPage& page) : page_(page) {}

// Points of 0, or a size not below the template's own, leave the template as it is.
HPROPSHEETPAGE PageWindow::Create(int points) {
  PROPSHEETPAGEW sheet_page{};
  sheet_page.dwSize = sizeof sheet_page;
  // Premature: every page's window exists from the start, so that its controls can be reached at once.
  sheet_page.dwFlags = PSP_DEFAULT | PSP_PREMATURE;
  sheet_page.hInstance = Instance();
  sheet_page.pszTemplate = MAKEINTRESOURCEW(page_.TemplateId());
  // A smaller font: the page from a copy of its template that names it, so
  // that the dialog manager lays out every control in it.
  const std::span<const std::uint8_t> original = TemplateBytes(page_.TemplateId());
  const auto font = tk::ReadDialogFont(original);
  if (font && points > 0 && points < font->points) {
    // Kept in a member because the sheet reads the template through the pointer set below when it
    // creates the page, after this call has returned.
    resized_template_.assign(original.begin(), original.end());
    if (tk::SetDialogPointSize(resized_template_, points)) {
      // pResource shares its storage with pszTemplate. If the size could not be set, neither line
      // here runs and the page comes from the resource at its own size.
      sheet_page.dwFlags |= PSP_DLGINDIRECT;
      sheet_page.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(resized_template_.data());
    }
  }
  sheet_page.pfnDlgProc = DialogProc;
  // Comes back to DialogProc with WM_INITDIALOG, which ties the window to this object.
  sheet_page.lParam = reinterpret_cast<LPARAM>(this);
  return CreatePropertySheetPageW(&sheet_page);
}

INT_PTR CALLBACK PageWindow::DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    // For a property page, lparam points to the page structure filled in Create, and its lParam is
    // the PageWindow.
    auto* self = reinterpret_cast<PageWindow*>(reinterpret_cast<const PROPSHEETPAGEW*>(lparam)->lParam);
    // Later messages carry no pointer to the object, so it is kept in the dialog's user slot.
    SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    self->Attach(hwnd);
    return TRUE;
  }
  auto* self = reinterpret_cast<PageWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  // Some messages, WM_SETFONT among them, arrive before WM_INITDIALOG has stored the object.
  if (self == nullptr) return FALSE;
  switch (message) {
    case kWmWake:
      for (const tk::Message& posted : self->TakePosted()) self->page_.PreTranslateMessage(posted);
      return TRUE;
    case WM_NOTIFY:
      return self->OnNotify(*reinterpret_cast<const NMHDR*>(lparam));
    case WM_COMMAND:
      // The high word is the notification code: clicks are passed on, other notifications such as
      // a changed edit text are not.
      if (HIWORD(wparam) == BN_CLICKED) self->page_.OnNotify(LOWORD(wparam), tk::Notify::kClicked, {});
      return FALSE;
    case WM_DESTROY:
      // The window goes but the PageWindow object stays; without the handle, later calls on it no
      // longer reach a window.
      self->Detach();
      return FALSE;
    default:
      return FALSE;
  }
}

// The sheet's own page changes are suppressed: the toolkit's sheet makes them (and calls OnSetActive) itself.
INT_PTR PageWindow::OnNotify(const NMHDR& header) {
  HWND hwnd = Handle();
  tk::WizardSheet* sheet = page_.GetParentSheet();
  // A dialog procedure cannot return a notification's result directly: the value goes into
  // DWLP_MSGRESULT, and TRUE says that it is there.
  const auto result = [hwnd](LONG_PTR value) {
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, value);
    return TRUE;
  };
  switch (header.code) {
    case PSN_WIZNEXT:
      sheet->ButtonClicked(res::kIdNext);
      // -1 keeps the sheet on its page. If the click leads to another page, that change comes
      // through ShowPage.
      return result(-1);
    case PSN_WIZBACK:
      sheet->ButtonClicked(res::kIdBack);
      return result(-1);
    case PSN_QUERYCANCEL:
      // The Cancel button: the page's own cancel, then the sheet ends, or stays.
      if (!sheet->Ended()) sheet->ButtonClicked(res::kIdCancel);
      // TRUE refuses the close, FALSE allows it. When the sheet has already ended, no further
      // Cancel click is sent and the close goes through.
      return result(sheet->Ended() ? FALSE : TRUE);
    case PSN_SETACTIVE:
      if (auto* window = dynamic_cast<SheetWindow*>(&sheet->Dlg())) {
        // Fit first, then move: KeepOnScreen has to see the size the sheet ends up with.
        window->FitPage(hwnd);
        window->KeepOnScreen();
        // Posted and not done here, because the sheet still changes its caption after this
        // notification.
        PostMessageW(window->Handle(), kWmKeepTitle, 0, 0);
      }
      return result(0);
    case PSN_KILLACTIVE:
      return result(0);
    case NM_DBLCLK:
    case NM_RCLICK: {
      POINT at{};
      // Screen coordinates, the kind that TrackPopupMenu expects.
      GetCursorPos(&at);
      page_.OnNotify(static_cast<int>(header.idFrom), header.code == NM_DBLCLK ? tk::Notify::kDoubleClick : tk::Notify::kRightClick,
                     {at.x, at.y});
      return result(0);
    }
    default:
      return FALSE;
  }
}

// Gives the template's own size when the sheet fits with it, a smaller one otherwise, and 0 for a
// template without a font, which Create takes as no change.
int FittingPagePoints(int template_id) {
  const auto font = tk::ReadDialogFont(TemplateBytes(template_id));
  if (!font) return 0;
  const RECT area = WorkArea();
  // Templates name whole points: measure at the whole size that would be used.
  const double points = tk::FittingPointSize(
      font->points, {area.right - area.left, area.bottom - area.top},
      [&font](double size) { return PredictedSheet(font->face, static_cast<int>(size)); });
  // Cuts off the fraction just as the measuring above does, so 7.6 is measured as 7 and returned
  // as 7.
  return static_cast<int>(points);
}

// ---- the sheet

namespace {

// The sheet being created: the callback of PropertySheet has no user data.
SheetWindow* g_creating = nullptr;
// The sheet whose keys the message hook pre-translates (one wizard per program).
SheetWindow* g_keys = nullptr;

}  // namespace

SheetWindow::SheetWindow(tk::WizardSheet& sheet, const std::string& caption) : sheet_(sheet), title_(caption) {
  // Registers the window classes before a page that contains them is created; otherwise creating
  // that page's dialog fails. The bar classes include the tooltip that SetHint uses.
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
}

SheetWindow::~SheetWindow() {
  // KeyHook reaches the sheet through g_keys, so the hook and the pointer both have to go before
  // the object does.
  if (key_hook_ != nullptr) UnhookWindowsHookEx(key_hook_);
  if (g_keys == this) g_keys = nullptr;
  Detach();
}

void SheetWindow::SetTitle(const std::string& text) {
  // Kept besides being shown, since kWmKeepTitle puts it back after a page change. The action
  // reads it when it runs, so several titles set before the window exists end with the newest.
  title_ = text;
  Later([this] { SetWindowTextW(Handle(), Wide(title_).c_str()); });
}

std::unique_ptr<tk::Window> SheetWindow::CreatePage(tk::PropertyPage& page) {
  auto window = std::make_unique<PageWindow>(page);
  // The caller owns the page window; pages_ holds a bare pointer, which has to stay valid as long
  // as the sheet uses it. The order of these calls becomes the order of the pages in the sheet.
  pages_.push_back(window.get());
  return window;
}

void SheetWindow::ShowPage(tk::PropertyPage& page, bool show) {
  // Nothing to hide: selecting another page makes the sheet hide the current one.
  if (!show) return;
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    if (&pages_[i]->page() != &page) continue;
    // The position in pages_ is also the sheet's page index, because Header hands over the pages
    // in this order.
    const int index = static_cast<int>(i);
    Later([this, index] { PropSheet_SetCurSel(Handle(), nullptr, index); });
  }
}

tk::Rect SheetWindow::ClientRect() const {
  // Stays all zero while there is no window.
  RECT client{};
  if (Handle() != nullptr) GetClientRect(Handle(), &client);
  return {client.left, client.top, client.right, client.bottom};
}

void SheetWindow::CreateStatic(int id, const std::string& text, const tk::Rect& r, const std::string& hint) {
  Later([this, id, text, r, hint] {
    // For a child window the menu argument carries the control's id, by which Control and SetText
    // find it later.
    HWND control = CreateWindowExW(0, L"STATIC", Wide(text).c_str(), WS_CHILD | WS_VISIBLE | WS_DISABLED, r.left, r.top,
                                   r.right - r.left, r.bottom - r.top, Handle(),
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), nullptr);
    // A control made by hand starts with the system font, so it is given the sheet's.
    SendMessageW(control, WM_SETFONT, SendMessageW(Handle(), WM_GETFONT, 0, 0), TRUE);
    // Runs at once, as the handle exists by now, and needs the control created above.
    SetHint(id, hint);
  });
}

// The poster shares the mailbox and does not refer to the window, so a worker may still call it
// when the window is gone; it then gets false.
tk::MessagePoster SheetWindow::Poster() {
  return [mailbox = SharedMailbox()](tk::Message message) { return mailbox->Post(std::move(message)); };
}

// Brings a page to the size its dialog units ask for and, the first time, grows or shrinks the
// sheet around it by the same difference. A page of 480 x 290 pixels that should have 500 x 300
// gives dx 20 and dy 10.
void SheetWindow::FitPage(HWND page) {
  HWND sheet = Handle();
  if (sheet == nullptr || page == nullptr) return;
  RECT want{0, 0, res::kPageWidthDlu, res::kPageHeightDlu};
  // Converts with the font of this page, so a reduced font gives a smaller size in pixels.
  MapDialogRect(page, &want);
  RECT have{};
  GetWindowRect(page, &have);
  // From screen coordinates to the sheet's client area, where the children are placed.
  MapWindowPoints(nullptr, sheet, reinterpret_cast<POINT*>(&have), 2);
  const int dx = static_cast<int>(want.right - (have.right - have.left));
  const int dy = static_cast<int>(want.bottom - (have.bottom - have.top));
  if (dx == 0 && dy == 0) return;
  SetWindowPos(page, nullptr, 0, 0, want.right, want.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The page above is sized whenever it is shown, but buttons and frame move once; doing it for
  // each page would add the difference again and again.
  if (fitted_) return;
  fitted_ = true;
  // The buttons start past the first third; the footer at the left edge.
  const LONG buttons = have.left + (have.right - have.left) / 3;
  std::vector<HWND> children;
  for (HWND child = GetWindow(sheet, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  for (HWND child : children) {
    // The other pages are left alone: they get their size when they become active.
    if (child == page || PageOf(child) != nullptr) continue;
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, sheet, reinterpret_cast<POINT*>(&r), 2);
    if (r.top < have.bottom) continue;  // beside or above the pages: none in a wizard
    // Below the pages: down with the bottom edge; the buttons right with the right
    // edge, the line above them wider.
    const bool spans = r.left <= have.left + 1 && r.right >= have.right - 1;
    // With a page from 10 to 490 and dx 20, buttons is 170: a button at 330 moves to 350, a footer
    // at 10 stays, and a line from 10 to 490 becomes 500 wide.
    const int x = r.left + (!spans && r.left > buttons ? dx : 0);
    const int width = (r.right - r.left) + (spans ? dx : 0);
    SetWindowPos(child, nullptr, x, r.top + dy, width, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RECT frame{};
  GetWindowRect(sheet, &frame);
  // The outer size changes by the same amounts, so the margins around page and buttons stay as
  // they were.
  SetWindowPos(sheet, nullptr, 0, 0, frame.right - frame.left + dx, frame.bottom - frame.top + dy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SheetWindow::KeepOnScreen() {
  RECT frame{};
  if (Handle() == nullptr || !GetWindowRect(Handle(), &frame)) return;
  const RECT area = WorkArea();
  // Left and up until the far edges are in, but never past the near ones.
  const LONG x = std::max(area.left, std::min(frame.left, area.right - (frame.right - frame.left)));
  // With a work area from 0 to 700, a sheet 500 high at 300 moves up to 200. One that is 800 high
  // would land at -100 and is put at 0, which keeps its title bar in view.
  const LONG y = std::max(area.top, std::min(frame.top, area.bottom - (frame.bottom - frame.top)));
  if (x == frame.left && y == frame.top) return;
  SetWindowPos(Handle(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Climbs from a control through its parents until a page's window is met. The sheet itself and its
// own buttons belong to no page and give null.
tk::PropertyPage* SheetWindow::PageOf(HWND hwnd) const {
  for (; hwnd != nullptr && hwnd != Handle(); hwnd = GetParent(hwnd)) {
    for (PageWindow* page : pages_) {
      if (page->Handle() == hwnd) return &page->page();
    }
  }
  return nullptr;
}

// Fills the pages vector, which belongs to the caller because the header points into it: it has to
// live, as the caption does, until PropertySheetW returns.
PROPSHEETHEADERW SheetWindow::Header(bool modeless, std::vector<HPROPSHEETPAGE>& pages) {
  // One size for all pages: the first template's decides.
  const int points = pages_.empty() ? 0 : FittingPagePoints(pages_.front()->page().TemplateId());
  for (PageWindow* page : pages_) pages.push_back(page->Create(points));
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof header;
  // The page font: the sheet is sized for the templates' own font, so no page is cut at its right.
  header.dwFlags = PSH_WIZARD | PSH_USECALLBACK | PSH_NOAPPLYNOW | PSH_USEICONID | PSH_USEPAGEFONT |
                   (modeless ? PSH_MODELESS : 0);
  header.hInstance = Instance();
  header.pszIcon = MAKEINTRESOURCEW(res::kIconApp);
  header.nPages = static_cast<UINT>(pages.size());
  header.phpage = pages.data();
  header.pfnCallback = SheetCallback;
  // Taken up and cleared by SheetCallback during PropertySheetW, so that call has to follow before
  // another sheet prepares its header.
  g_creating = this;
  return header;
}

int CALLBACK SheetWindow::SheetCallback(HWND hwnd, UINT message, LPARAM) {
  // Other callback messages, such as the one before creation, come without a window to attach to.
  if (message != PSCB_INITIALIZED || g_creating == nullptr) return 0;
  SheetWindow* self = g_creating;
  g_creating = nullptr;
  // Subclassed before Attach, so that the wake-up Attach may post finds SubclassProc in place.
  SetWindowSubclass(hwnd, SubclassProc, 0, reinterpret_cast<DWORD_PTR>(self));
  self->Attach(hwnd);
  g_keys = self;
  // Limited to this thread, which is why no module handle is needed.
  self->key_hook_ = SetWindowsHookExW(WH_GETMESSAGE, KeyHook, nullptr, GetCurrentThreadId());
  // Last, when handle, subclass and hook are ready and changes to the sheet take effect at once.
  self->sheet_.EnsureCreated();
  return 0;
}

// Messages on the way to the sheet: the worker's (through the mailbox), the close box and WM_CLOSE.
LRESULT CALLBACK SheetWindow::SubclassProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                           DWORD_PTR data) {
  auto* self = reinterpret_cast<SheetWindow*>(data);
  switch (message) {
    case kWmWake:
      for (const tk::Message& posted : self->TakePosted()) self->sheet_.Dispatch(posted);
      return 0;
    case kWmKeepTitle:
      SetWindowTextW(hwnd, Wide(self->title_).c_str());
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command for itself, so they are masked off before
      // the comparison.
      if ((wparam & 0xFFF0) == SC_CLOSE) {
        self->sheet_.CloseBoxClicked();
        // Not passed on, so the default close does not happen: the wizard decides whether the
        // window goes.
        return 0;
      }
      break;
    case WM_CLOSE:
      self->sheet_.Dispatch(tk::MakeMessage(tk::kWmClose));
      return 0;
    case WM_NCDESTROY:
      // The last message a window gets: the subclass has to be off by then, and the handle is of
      // no use afterwards. The default handling still follows.
      RemoveWindowSubclass(hwnd, SubclassProc, 0);
      self->Detach();
      break;
    default:
      break;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

// Escape and Enter in the sheet go through the pre-translation, the page's first, before any control sees them.
LRESULT CALLBACK SheetWindow::KeyHook(int code, WPARAM wparam, LPARAM lparam) {
  auto* msg = reinterpret_cast<MSG*>(lparam);
  // The hook also sees messages that are only peeked at; without the PM_REMOVE test one key press
  // could be handled twice.
  if (code == HC_ACTION && wparam == PM_REMOVE && g_keys != nullptr && msg->message == WM_KEYDOWN &&
      (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN)) {
    HWND sheet = g_keys->Handle();
    // Keys typed in other windows of the thread, such as a message box over the sheet, are left
    // alone.
    if (sheet != nullptr && (msg->hwnd == sheet || IsChild(sheet, msg->hwnd))) {
      const std::intptr_t key = msg->wParam == VK_ESCAPE ? tk::kVkEscape : tk::kVkReturn;
      // A hook of this kind cannot drop a message, but it may change it: as WM_NULL it reaches the
      // control and does nothing.
      if (g_keys->sheet_.PreTranslateKey(g_keys->PageOf(msg->hwnd), key)) msg->message = WM_NULL;
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

void SheetWindow::ShowModeless() {
  std::vector<HPROPSHEETPAGE> pages;
  PROPSHEETHEADERW header = Header(true, pages);
  const std::wstring caption = Wide(title_);
  header.pszCaption = caption.c_str();
  // Returns as soon as the sheet is created, so the local pages and caption are needed no longer
  // than this call.
  PropertySheetW(&header);
}

int SheetWindow::RunModal() {
  std::vector<HPROPSHEETPAGE> pages;
  PROPSHEETHEADERW header = Header(false, pages);
  const std::wstring caption = Wide(title_);
  header.pszCaption = caption.c_str();
  // Returns when the sheet has closed; by then End has left its result in result_.
  PropertySheetW(&header);
  return result_;
}

// Ends the sheet after the handler that asked for it has returned.
void SheetWindow::End(int result) {
  result_ = result;
  // Acts like a press on Cancel, so the page is still asked through PSN_QUERYCANCEL. Without a
  // window only the result is kept.
  if (Handle() != nullptr) PostMessageW(Handle(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
}

}  // namespace tkwin

namespace tk {

std::unique_ptr<SheetWindow> CreateSheetWindow(WizardSheet& sheet, const std::string& caption) {
  return std::make_unique<tkwin::SheetWindow>(sheet, caption);
}

void AppMessageBox(const std::string& text) {
  if (tkwin::Answers().message) return tkwin::Answers().message(text);
  MessageBoxW(nullptr, tkwin::Wide(text).c_str(), tkwin::Wide(res::kAppName).c_str(), MB_OK);
}

void SetFileDialogFolder(const std::string& folder) { tkwin::FileDialogFolder() = tkwin::Wide(folder); }

void SetScriptedAnswers(ScriptedAnswers answers) { tkwin::Answers() = std::move(answers); }

void RepeatEvery(int interval_ms, std::function<bool()> tick) {
  // Without a window the given id is ignored and a new one returned. The ticks come through this
  // thread's message loop, so none can arrive before the next line has stored the callback.
  const UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(interval_ms), tkwin::OnTick);
  // An id of 0 means that no timer was made; the tick is then dropped.
  if (id != 0) tkwin::Ticks()[id] = std::move(tick);
}

ScreenPlacement PlacementOf(WizardSheet& sheet) {
  RECT window{};
  // Without a handle the window's rectangle stays all zero. The reference cast throws if the
  // sheet's window is not a ControlWindow.
  if (HWND handle = dynamic_cast<tkwin::ControlWindow&>(sheet.Dlg()).Handle()) GetWindowRect(handle, &window);
  const RECT room = tkwin::WorkArea();
  return {{window.left, window.top, window.right, window.bottom}, {room.left, room.top, room.right, room.bottom}};
}

// What the screen shows of the window (with Wine's or Windows' frame), as a 24-bit bitmap file.
std::string SaveWindowPicture(WizardSheet& sheet, const std::string& base) {
  HWND window = dynamic_cast<tkwin::ControlWindow&>(sheet.Dlg()).Handle();
  RECT area{};
  if (window == nullptr || !GetWindowRect(window, &area)) return {};
  // Repaints frame and children before the call returns, so that the copy below does not catch an
  // outdated picture.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
  // GetDIBits requires that the bitmap is not selected into a device context.
  SelectObject(memory, old);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;  // bottom-up, as bitmap files keep their rows
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // Rows in a bitmap are padded to a multiple of four bytes: 101 pixels take 303 bytes and, with
  // (303 + 3) & ~3, a row of 304.
  const DWORD row = static_cast<DWORD>((width * 3 + 3) & ~3);
  std::vector<char> pixels(static_cast<std::size_t>(row) * static_cast<std::size_t>(height));
  // The bare header can stand in for BITMAPINFO because 24-bit pixels have no colour table behind
  // it.
  const int rows = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                             reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  // Tested only after the handles are released, so a failed copy leaks none of them.
  if (rows != height) return {};
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  // The pixels follow the two headers directly: 14 + 40 = 54 bytes from the start of the file.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  const std::string path = base + ".bmp";
  HANDLE out = CreateFileW(tkwin::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return {};
  DWORD written = 0;
  bool ok = WriteFile(out, &file, sizeof file, &written, nullptr) && written == sizeof file;
  // After a write that fails or falls short, the remaining ones are skipped; the handle is closed
  // either way.
  ok = ok && WriteFile(out, &info, sizeof info, &written, nullptr) && written == sizeof info;
  ok = ok && WriteFile(out, pixels.data(), static_cast<DWORD>(pixels.size()), &written, nullptr) &&
       written == pixels.size();
  CloseHandle(out);
  return ok ? path : std::string();
}

std::string ResourceString(int id) {
  const wchar_t* text = nullptr;
  // With a zero length the call hands out the resource's own text, which is not NUL-terminated.
  const int length = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
  // Copied by its length, since no NUL marks the end. A missing string has length 0 and gives an
  // empty text.
  return length > 0 && text != nullptr ? tkwin::Narrow(std::wstring(text, static_cast<std::size_t>(length))) : std::string();
}

}  // namespace tk
