// stbupgrade-gui: the three-page wizard that flashes a set-top box over a serial line.
#include <QApplication>

#include <optional>
#include <string>
#include <vector>

#include "app/gui_options.h"
#include "app/shared/program_version.h"
#include "app/resource_ids.h"
#include "app/upgrade_app.h"

namespace {

int run(int argc, char* argv[]) {
  // Read before the toolkit starts, so that --help and --version work without a display.
  const GuiOptions gui = parse_gui_options(std::vector<std::string>(argv + 1, argv + argc));
  if (const std::optional<int> answered = answer_before_toolkit(gui)) return *answered;
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(res::kAppName));
  QApplication::setApplicationVersion(QString::fromStdString(program_version_text()));
  // Ties the windows to the menu entry and its icon.
  QApplication::setDesktopFileName(QStringLiteral("stbupgrade-gui"));

  return CUpgradeApp(upgrade_app_options(gui)).InitInstance();
}

}  // namespace

int main(int argc, char* argv[]) {
  return run_guarded([&] { return run(argc, argv); });
}
