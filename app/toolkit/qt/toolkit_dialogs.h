#pragma once
// The toolkit's modal helpers: message box, file dialog and popup menu. Each
// can be replaced by a hook, so that tests read what would be shown and answer
// at once instead of blocking in a modal loop.
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace tk {

// A message box with an OK button only and the application's name as caption.
void MessageBox(QWidget* parent, const QString& text);
using MessageBoxHook = std::function<void(const QString& text)>;
// An empty hook restores the real message box.
void SetMessageBoxHook(MessageBoxHook hook);

// A question with Yes and No buttons and the application's name as caption;
// true for Yes. No is the default, so a stray Enter keeps things as they are.
bool AskYesNo(QWidget* parent, const QString& text);
using QuestionHook = std::function<bool(const QString& text)>;
// An empty hook restores the real question box.
void SetQuestionHook(QuestionHook hook);

struct FileDialogRequest {
  bool save = false;          // Save As; otherwise Open
  QString default_suffix;     // without the dot
  QStringList name_filters;   // Qt's "description (pattern)" form
  QString directory;          // where the dialog starts; empty: its own choice
  QString initial_name;       // a file name offered; empty: none
};
// The chosen path; empty when the user cancelled.
QString RunFileDialog(QWidget* parent, const FileDialogRequest& request);
using FileDialogHook = std::function<QString(const FileDialogRequest& request)>;
void SetFileDialogHook(FileDialogHook hook);
// The folder every file dialog starts in (the demo points it at its files).
void SetFileDialogDirectory(const QString& directory);
QString FileDialogDirectory();

// Turns the "description|pattern|" pairs of a filter text into Qt's name
// filters. A description that already ends with its pattern in parentheses
// keeps that text once; "*.*" becomes "*" so files without a dot are listed.
QStringList NameFiltersFromPairs(const std::string& filter);

struct MenuItem {
  QString text;
  int command = 0;
};
// Shows a popup menu at a screen position; the chosen command, 0 for none.
int TrackPopupMenu(QWidget* parent, const std::vector<MenuItem>& items, const QPoint& global_pos);
using PopupMenuHook = std::function<int(const std::vector<MenuItem>& items)>;
void SetPopupMenuHook(PopupMenuHook hook);

}  // namespace tk
