// The wizard's command line, read without the toolkit so that --help and
// --version answer on a machine without a display.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct GuiOptions {
  bool demo = false;
  // For tests of the built program, not in the help: --demo-script FILE runs
  // the demo without a user and writes what it showed to FILE (app/demo_script.h).
  std::string demo_script;
  // With it, --demo-pictures FOLDER saves a picture of each page as the walk passes it.
  std::string demo_pictures;
  std::string settings_path;  // empty: Upgrade.ini beside the program
  bool help = false;
  bool version = false;
  std::string error;  // non-empty: the arguments were refused
};

GuiOptions parse_gui_options(const std::vector<std::string>& args);
// What --help prints, ending with a newline.
std::string gui_usage_text();

// What needs no toolkit: a refused argument, --help, --version, answered on
// the standard streams; the exit code, or nothing when the wizard is to start.
std::optional<int> answer_before_toolkit(const GuiOptions& gui);
// The wizard's start-up options from the command line's.
struct UpgradeAppOptions;
UpgradeAppOptions upgrade_app_options(const GuiOptions& gui);
// Runs `start`; should anything still throw, the user gets a message and
// exit 1, never an abort.
int run_guarded(const std::function<int()>& start);
