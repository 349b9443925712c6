#pragma once
// What the application object needs of the toolkit before and around the
// sheet: a message box without a window, the folder file dialogs start in,
// and, for the demo's scripted run, answers in the user's place and a timer.
#include <functional>
#include <string>

#include "app/toolkit/dialog.h"

namespace tk {

// A message box with an OK button and the application's name as caption, owned by no window.
void AppMessageBox(const std::string& text);
// The folder every file dialog starts in (the demo points it at its files); empty: the dialog's own choice.
void SetFileDialogFolder(const std::string& folder);

// Answers given instead of the user: the path a file dialog returns, the
// answer to a Yes/No question, and the text of a message box (which then
// shows nothing). A set of empty functions puts the dialogs back.
struct ScriptedAnswers {
  std::function<std::string(const FileRequest& request)> file;
  std::function<bool(const std::string& question)> question;
  std::function<void(const std::string& text)> message;
};
void SetScriptedAnswers(ScriptedAnswers answers);

// Calls `tick` on the UI thread every `interval_ms` until it returns false.
void RepeatEvery(int interval_ms, std::function<bool()> tick);

class WizardSheet;
// Saves a picture of the sheet's window as shown now to `base` plus the
// toolkit's extension; returns the file's path, empty on failure.
std::string SaveWindowPicture(WizardSheet& sheet, const std::string& base);

// Where the sheet's window is, frame included, and the part of its screen
// that windows may use (the taskbar's left out).
struct ScreenPlacement {
  Rect window;
  Rect room;
  bool Fits() const {
    return window.left >= room.left && window.top >= room.top && window.right <= room.right &&
           window.bottom <= room.bottom;
  }
};
ScreenPlacement PlacementOf(WizardSheet& sheet);

}  // namespace tk
