// stbupgrade-gui: the three-page wizard that flashes a set-top box over a serial line.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "app/shared/program_version.h"
#include "app/resource_ids.h"
#include "app/upgrade_app.h"

namespace {

// Answered before the toolkit starts, so that it works without a display.
bool asks_for_version(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) return true;
  }
  return false;
}

int run(int argc, char* argv[]) {
  if (asks_for_version(argc, argv)) {
    std::printf("stbupgrade-gui %s\n", program_version_text().c_str());
    return 0;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(res::kAppName));
  QApplication::setApplicationVersion(QString::fromStdString(program_version_text()));
  // Ties the windows to the menu entry and its icon.
  QApplication::setDesktopFileName(QStringLiteral("stbupgrade-gui"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Flashes a satellite set-top box over a serial line."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption demo(QStringLiteral("demo"),
                                QStringLiteral("Walk through the wizard against a virtual box with a sample firmware."));
  const QCommandLineOption settings(QStringLiteral("settings"),
                                    QStringLiteral("Settings file to use instead of Upgrade.ini beside the program "
                                                   "or in ~/.config/stbupgrade."),
                                    QStringLiteral("file"));
  parser.addOption(demo);
  parser.addOption(settings);
  parser.process(application);

  UpgradeAppOptions options;
  options.demo = parser.isSet(demo);
  options.settings_path = parser.value(settings);
  return CUpgradeApp(options).InitInstance();
}

}  // namespace

int main(int argc, char* argv[]) {
  // Failures come back as exit codes; should anything still throw, the user
  // gets a message and exit 1, never an abort.
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "stbupgrade-gui: unexpected error: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "stbupgrade-gui: unexpected error.\n");
  }
  return EXIT_FAILURE;
}
