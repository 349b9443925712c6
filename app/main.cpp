// stbupgrade-gui: the three-page wizard that flashes a set-top box over a serial line.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <exception>

#include "app/gui_options.h"
#include "app/shared/program_version.h"
#include "app/resource_ids.h"
#include "app/upgrade_app.h"

namespace {

int run(int argc, char* argv[]) {
  // Read before the toolkit starts, so that --help and --version work without a display.
  const GuiOptions gui = parse_gui_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!gui.error.empty()) {
    std::fprintf(stderr, "stbupgrade-gui: %s\n%s", gui.error.c_str(), gui_usage_text().c_str());
    return 2;
  }
  if (gui.help) {
    std::fputs(gui_usage_text().c_str(), stdout);
    return 0;
  }
  if (gui.version) {
    std::printf("stbupgrade-gui %s\n", program_version_text().c_str());
    return 0;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(res::kAppName));
  QApplication::setApplicationVersion(QString::fromStdString(program_version_text()));
  // Ties the windows to the menu entry and its icon.
  QApplication::setDesktopFileName(QStringLiteral("stbupgrade-gui"));

  UpgradeAppOptions options;
  options.demo = gui.demo;
  options.demo_script = gui.demo_script;
  options.demo_pictures = gui.demo_pictures;
  options.settings_path = gui.settings_path;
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
