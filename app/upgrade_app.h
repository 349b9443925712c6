#pragma once
// The application object: owns the session of the box, prepares it, runs the
// wizard modally on it and ends the program with it.
#include <string>

#include "session/session.h"

struct UpgradeAppOptions {
  bool demo = false;
  std::string demo_script;  // non-empty: the demo runs without a user (app/demo_script.h)
  std::string demo_pictures;  // non-empty: that run saves a picture of each page here
  std::string settings_path;  // empty: Upgrade.ini beside the program
};

class CUpgradeApp {
 public:
  explicit CUpgradeApp(UpgradeAppOptions options) : options_(std::move(options)) {}
  // Returns the process's exit code.
  int InitInstance();

 private:
  UpgradeAppOptions options_;
  Session session_;
};
