#pragma once
// What the application object needs of the toolkit before and around the
// sheet: a message box without a window, and the folder file dialogs start in.
#include <string>

namespace tk {

// A message box with an OK button and the application's name as caption, owned by no window.
void AppMessageBox(const std::string& text);
// The folder every file dialog starts in (the demo points it at its files); empty: the dialog's own choice.
void SetFileDialogFolder(const std::string& folder);

}  // namespace tk
