#pragma once
// The dialog toolkit as the pages and the sheet see it: a window built from a
// dialog template, whose controls are reached by id, with the modal helpers
// (message box, question, file dialog, popup menu) and thread-safe posting.
// Qt Widgets and Win32 each implement it (toolkit/qt, toolkit/win32); nothing
// here names either.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/toolkit/message.h"

namespace tk {

struct Point {
  int x = 0;
  int y = 0;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct FileRequest {
  bool save = false;          // Save As (with a confirmation before replacing a file); otherwise Open
  std::string extension;      // default extension, without the dot
  std::string filter;         // "description|pattern|" pairs
  std::string initial_name;   // a file name to offer; empty: none
};

// Hands a message to a window from any thread, in the order posted, for as
// long as the window exists; afterwards it drops it and returns false.
using MessagePoster = std::function<bool(Message)>;

class Window {
 public:
  virtual ~Window() = default;

  // Every control: an id the window lacks does nothing and reads as empty.
  virtual bool HasControl(int id) const = 0;
  virtual void SetText(int id, const std::string& text) = 0;
  virtual std::string Text(int id) const = 0;
  // The text shown when the pointer rests on the control.
  virtual void SetHint(int id, const std::string& text) = 0;
  virtual void Enable(int id, bool enable) = 0;
  virtual bool IsEnabled(int id) const = 0;
  virtual void Show(int id, bool show) = 0;
  virtual bool IsShown(int id) const = 0;
  // Check boxes and radio buttons.
  virtual void SetCheck(int id, bool checked) = 0;
  virtual bool IsChecked(int id) const = 0;

  // Drop-down lists.
  virtual void SetItems(int id, const std::vector<std::string>& items) = 0;
  virtual int ItemCount(int id) const = 0;
  virtual std::string ItemText(int id, int index) const = 0;
  // -1 selects nothing.
  virtual void SelectItem(int id, int index) = 0;
  virtual int SelectedItem(int id) const = 0;

  // Multi-line edits: appends and brings the end into view. Texts use "\r\n".
  virtual void AppendText(int id, const std::string& text) = 0;

  // List views in report mode, with an image list.
  virtual void ListSetColumns(int id, const std::vector<int>& widths) = 0;
  virtual void ListSetImages(int id, int bitmap) = 0;
  virtual void ListDeleteAll(int id) = 0;
  virtual void ListInsertRow(int id, int index, const std::string& label, int image) = 0;
  virtual int ListRowCount(int id) const = 0;
  virtual void ListSetText(int id, int row, int column, const std::string& text) = 0;
  virtual std::string ListText(int id, int row, int column) const = 0;
  virtual void ListSetImage(int id, int row, int image) = 0;
  virtual int ListImage(int id, int row) const = 0;
  virtual void ListSetData(int id, int row, std::intptr_t data) = 0;
  virtual std::intptr_t ListData(int id, int row) const = 0;
  virtual int ListSelectedRow(int id) const = 0;
  virtual void ListSelectRow(int id, int row) = 0;
  virtual void ListRedraw(int id) = 0;

  // Progress bars, 0 to 100.
  virtual void SetProgress(int id, int value) = 0;

  // Modal helpers, owned by this window.
  virtual void ShowMessage(const std::string& text) = 0;
  // Yes and No, No the default; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // The chosen path; empty when the user cancelled.
  virtual std::string FileDialog(const FileRequest& request) = 0;
  // Tracks the first popup of menu resource `menu` at a screen position; the command chosen, 0 for none.
  virtual int TrackPopupMenu(int menu, Point screen) = 0;

  // Thread-safe: queues the message for this window.
  virtual void Post(Message message) = 0;
};

// A string of the resource script's string table.
std::string ResourceString(int id);

}  // namespace tk
