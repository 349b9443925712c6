/*
 * Shows the toolkit's modal dialogs with Qt widgets, unless a hook answers in their place. Each
 * dialog function looks at its hook first and builds a widget only when that hook is empty.
 * SetScriptedAnswers wraps plain std::string callbacks into the message, question and file hooks,
 * so scripted answers and hooks set directly share one slot and the last setter wins. The
 * remaining functions repeat a callback by timer and save or measure the window of a wizard sheet.
 */
#include "app/toolkit/qt/toolkit_dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include "app/toolkit/app_dialogs.h"
#include "app/toolkit/qt/qt_windows.h"

#include "app/resource_ids.h"

namespace tk {
namespace {

// A function-local static is built on first use, so a hook can be set even while other globals are
// still being initialised. The accessors below work the same way.
MessageBoxHook& message_box_hook() {
  static MessageBoxHook hook;
  return hook;
}

QuestionHook& question_hook() {
  static QuestionHook hook;
  return hook;
}

FileDialogHook& file_dialog_hook() {
  static FileDialogHook hook;
  return hook;
}

PopupMenuHook& popup_menu_hook() {
  static PopupMenuHook hook;
  return hook;
}

// RunFileDialog starts in request.directory, not here: a request gets this folder when its builder
// copies FileDialogDirectory() into it.
QString& file_dialog_directory() {
  static QString directory;
  return directory;
}

// Only a pattern that is "*.*" as a whole is replaced; a list such as "*.*;*.txt" passes
// unchanged.
QString QtPattern(const QString& pattern) { return pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern; }

}  // namespace

void MessageBox(QWidget* parent, const QString& text) {
  if (message_box_hook()) {
    message_box_hook()(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(res::kAppName), text, QMessageBox::Ok, parent);
  box.exec();
}

void SetMessageBoxHook(MessageBoxHook hook) { message_box_hook() = std::move(hook); }

bool AskYesNo(QWidget* parent, const QString& text) {
  if (question_hook()) return question_hook()(text);
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(res::kAppName), text, QMessageBox::Yes | QMessageBox::No,
                  parent);
  box.setDefaultButton(QMessageBox::No);
  // Closing the box counts as No, since the answer is true for Yes alone.
  return box.exec() == QMessageBox::Yes;
}

void SetQuestionHook(QuestionHook hook) { question_hook() = std::move(hook); }

QString RunFileDialog(QWidget* parent, const FileDialogRequest& request) {
  if (file_dialog_hook()) return file_dialog_hook()(request);
  QFileDialog dialog(parent, QString(), request.directory);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving may name a file that does not exist yet; opening has to pick one that does.
  dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(request.default_suffix);
  dialog.setNameFilters(request.name_filters);
  if (!request.initial_name.isEmpty()) dialog.selectFile(request.initial_name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

void SetFileDialogHook(FileDialogHook hook) { file_dialog_hook() = std::move(hook); }

void SetFileDialogDirectory(const QString& directory) { file_dialog_directory() = directory; }

QString FileDialogDirectory() { return file_dialog_directory(); }

QStringList NameFiltersFromPairs(const std::string& filter) {
  // "Text|*.txt|All|*.*|" splits into five parts, the last one empty: the loop takes the pairs at
  // 0 and 2 and stops at 4, as 4 + 1 < 5 fails.
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList filters;
  // Pairs of description and pattern; a trailing part without its partner is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    const QString& pattern = parts[i + 1];
    if (description.isEmpty() && pattern.isEmpty()) continue;
    // Built from the pattern as given, before QtPattern changes it: "All (*.*)" loses its "(*.*)"
    // and comes out as "All (*)", not as "All (*.*) (*)".
    const QString own_suffix = QLatin1Char('(') + pattern + QLatin1Char(')');
    if (description.endsWith(own_suffix)) description.chop(own_suffix.size());
    description = description.trimmed();
    // Both texts go into one arg call, so a "%2" inside a description is not taken for a
    // placeholder.
    filters << QStringLiteral("%1 (%2)").arg(description, QtPattern(pattern));
  }
  return filters;
}

int TrackPopupMenu(QWidget* parent, const std::vector<MenuItem>& items, const QPoint& global_pos) {
  if (popup_menu_hook()) return popup_menu_hook()(items);
  QMenu menu(parent);
  for (const MenuItem& item : items) menu.addAction(item.text)->setData(item.command);
  const QAction* chosen = menu.exec(global_pos);
  // The chosen action belongs to the menu, so its command is read before the menu goes out of
  // scope. An item with command 0 looks the same as a dismissed menu.
  return chosen != nullptr ? chosen->data().toInt() : 0;
}

void SetPopupMenuHook(PopupMenuHook hook) { popup_menu_hook() = std::move(hook); }

}  // namespace tk

namespace tk {

void AppMessageBox(const std::string& text) { MessageBox(nullptr, QString::fromStdString(text)); }

void SetFileDialogFolder(const std::string& folder) { SetFileDialogDirectory(QString::fromStdString(folder)); }

// A callback left empty resets its hook, so answers without callbacks bring the real dialogs back.
// The popup menu hook is not touched.
void SetScriptedAnswers(ScriptedAnswers answers) {
  if (answers.message) {
    SetMessageBoxHook([message = answers.message](const QString& text) { message(text.toStdString()); });
  } else {
    SetMessageBoxHook(nullptr);
  }
  if (answers.question) {
    SetQuestionHook([question = answers.question](const QString& text) { return question(text.toStdString()); });
  } else {
    SetQuestionHook(nullptr);
  }
  if (answers.file) {
    SetFileDialogHook([file = answers.file](const FileDialogRequest& qt_request) {
      // Only the save flag, the extension and the initial name reach the callback; name filters
      // and directory are not passed on.
      FileRequest request;
      request.save = qt_request.save;
      request.extension = qt_request.default_suffix.toStdString();
      request.initial_name = qt_request.initial_name.toStdString();
      return QString::fromStdString(file(request));
    });
  } else {
    SetFileDialogHook(nullptr);
  }
}

void RepeatEvery(int interval_ms, std::function<bool()> tick) {
  // The application object owns the timer, so one that still repeats is destroyed with it.
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, timer, [timer, tick = std::move(tick)] {
    if (tick()) return;
    timer->stop();
    // Deleted later, not here: the timer is still emitting its signal, and the running lambda with
    // its tick lives in that connection.
    timer->deleteLater();
  });
  timer->start(interval_ms);
}

}  // namespace tk

namespace tk {

std::string SaveWindowPicture(WizardSheet& sheet, const std::string& base) {
  const std::string path = base + ".png";
  // The widget draws itself into the picture, without the window's frame. An empty string reports
  // that the file could not be written.
  return tkqt::WidgetOf(sheet)->grab().save(QString::fromStdString(path)) ? path : std::string();
}

ScreenPlacement PlacementOf(WizardSheet& sheet) {
  const QWidget* window = tkqt::WidgetOf(sheet);
  // QRect's right() and bottom() are the last pixels inside: a window at 10 that is 100 wide has
  // right() 109, and the 1 added makes it the edge 110.
  const auto rect = [](const QRect& r) { return Rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1}; };
  ScreenPlacement placement{rect(window->frameGeometry()), {}};
  if (const QScreen* screen = window->screen()) placement.room = rect(screen->availableGeometry());
  return placement;
}

}  // namespace tk
