// stbupgrade-gui: the three-page wizard that flashes a set-top box over a serial line.
#include <QApplication>
#include <QCommandLineParser>

#include "app/resource_ids.h"
#include "app/upgrade_app.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(res::kAppName));
  QApplication::setApplicationVersion(QStringLiteral("2.0.0"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Flashes a satellite set-top box over a serial line."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption demo(QStringLiteral("demo"),
                                QStringLiteral("Walk through the wizard against a virtual box with a sample firmware."));
  const QCommandLineOption settings(QStringLiteral("settings"),
                                    QStringLiteral("Settings file to use instead of Upgrade.ini beside the program."),
                                    QStringLiteral("file"));
  parser.addOption(demo);
  parser.addOption(settings);
  parser.process(application);

  UpgradeAppOptions options;
  options.demo = parser.isSet(demo);
  options.settings_path = parser.value(settings);
  return CUpgradeApp(options).InitInstance();
}
