#pragma once
// The application object: prepares the session, runs the wizard modally and
// ends the program with it.
#include <QString>

struct UpgradeAppOptions {
  bool demo = false;
  QString settings_path;  // empty: Upgrade.ini beside the program
};

class CUpgradeApp {
 public:
  explicit CUpgradeApp(UpgradeAppOptions options) : options_(std::move(options)) {}
  // Returns the process's exit code.
  int InitInstance();

 private:
  UpgradeAppOptions options_;
};
