// Walks the demo through the wizard on the offscreen platform and saves one
// picture per page: connect.png, select.png, process.png.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <functional>

#include "app/demo_setup.h"
#include "app/port_choices.h"
#include "app/resource_ids.h"
#include "app/shared/session_lifecycle.h"
#include "app/shared/settings.h"
#include "app/toolkit/qt/toolkit_dialogs.h"
#include "app/toolkit/qt/qt_windows.h"
#include "app/upgrade_sheet.h"
#include "session/session.h"

namespace {

constexpr int kWaitMs = 60000;

// Polls done while running the event loop, so that the wizard's queued events are handled during
// the wait. The condition is tested before the clock: one that already holds succeeds at once, and
// false means more than kWaitMs passed.
bool WaitUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > kWaitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  // One more pass handles events queued by the very change that met the condition, before the
  // caller goes on.
  QCoreApplication::processEvents();
  return true;
}

bool Save(CUpgradeSheet& wizard, const QDir& folder, const char* name) {
  QWidget& sheet = *tkqt::WidgetOf(wizard);
  QCoreApplication::processEvents();
  const QString path = folder.filePath(QString::fromUtf8(name));
  // grab renders the widget into a pixmap, and save takes the picture format from the file name's
  // suffix.
  const bool saved = sheet.grab().save(path);
  std::printf("%s %s\n", saved ? "wrote" : "could not write", path.toLocal8Bit().constData());
  return saved;
}

int Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Must come before QApplication is constructed, which picks the platform plugin; a value already
  // in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  if (!folder.exists()) return Fail("the output folder does not exist");

  // Ends after the demo's box has gone away.
  Session session;
  DemoSetup demo;
  std::string error;
  if (!demo.Start(session, &error)) return Fail(error.c_str());
  // start_session loads the settings from this path, so it has to be set first.
  settings_set_path(demo.SettingsPath());
  start_session(session);
  port_items_add_device({demo.DevicePath(), "Virtual box", {}, {}, {}, std::nullopt});
  // Set after the load, because a Device key in the settings file would replace it.
  session.line.device = demo.DevicePath();

  QStringList boxes;
  // The collected texts also serve as the signal that the upgrade has ended: the wait further down
  // ends when the first one arrives.
  tk::SetMessageBoxHook([&boxes](const QString& text) { boxes << text; });
  tk::SetFileDialogHook([&demo](const tk::FileDialogRequest&) { return QString::fromStdString(demo.FirmwarePath()); });

  CUpgradeSheet sheet(session);
  sheet.connect_page().SetNote(demo.Note());
  sheet.BecomeMainWindow();
  sheet.Show();
  if (!Save(sheet, folder, "connect.png")) return 1;

  sheet.PressButton(res::kIdNext);
  if (!WaitUntil([&] { return sheet.GetActiveIndex() == 1; })) return Fail("the connect did not reach the Select page");
  sheet.select_page().SelectRow(0);
  sheet.select_page().OnDblclkChunkList();
  if (!Save(sheet, folder, "select.png")) return 1;

  sheet.PressButton(res::kIdNext);
  if (!WaitUntil([&] { return !boxes.isEmpty(); })) return Fail("the upgrade did not end");
  if (!Save(sheet, folder, "process.png")) return 1;
  std::printf("result: %s\n", boxes.constFirst().toLocal8Bit().constData());

  sheet.PressButton(res::kIdNext);  // Finish
  // A timeout here is ignored, since the exit code rests on the first box's text alone: 0 for the
  // exact success text, otherwise 1.
  WaitUntil([&] { return sheet.Ended(); });
  return boxes.constFirst() == QStringLiteral("Upgrade Success!") ? 0 : 1;
}
