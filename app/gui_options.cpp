/*
 * Turns the command line into a GuiOptions record and answers what needs no window. Parsing prints
 * nothing: it stops at the first argument it refuses and leaves the reason in the error field.
 * answer_before_toolkit must then see the record before the wizard starts, because it is what
 * reports that error and supplies the exit code. Accepted options are copied into the
 * application's own structure, and run_guarded wraps the whole start.
 */
#include "app/gui_options.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/shared/program_version.h"
#include "app/upgrade_app.h"

#include "app/shared/settings_location.h"

namespace {

// The per-user settings' folder as the platform names it (~/.config/stbupgrade, %APPDATA%\stbupgrade).
std::string PerUserFolderText() {
  std::string text = per_user_settings_text();
  const std::size_t end = text.find_last_of("/\\");
  // Cuts the file name off at the last slash of either kind: "a/b/Upgrade.ini" gives "a/b". Text
  // without a separator is returned whole.
  return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

GuiOptions parse_gui_options(const std::vector<std::string>& args) {
  GuiOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h" || arg == "-?") {
      options.help = true;
    } else if (arg == "--version" || arg == "-v") {
      options.version = true;
    } else if (arg == "--demo") {
      options.demo = true;
    } else if (arg == "--demo-script") {
      // The value is the next argument, so an option in last place has none.
      if (i + 1 == args.size()) {
        options.error = "--demo-script needs a file.";
        return options;
      }
      options.demo = true;
      // Stepping i here consumes the value, so the loop does not read it as an option; even a
      // value that begins with a dash is taken as the file.
      options.demo_script = args[++i];
    } else if (arg == "--demo-pictures") {
      if (i + 1 == args.size()) {
        options.error = "--demo-pictures needs a folder.";
        return options;
      }
      // Unlike --demo-script, this does not turn the demo on by itself.
      options.demo_pictures = args[++i];
    } else if (arg == "--settings") {
      if (i + 1 == args.size()) {
        options.error = "--settings needs a file.";
        return options;
      }
      options.settings_path = args[++i];
    } else if (arg.rfind("--settings=", 0) == 0) {
      // Only --settings has the form with an equals sign; "--settings=a.ini" gives "a.ini", and
      // nothing after the sign is refused.
      options.settings_path = arg.substr(std::string("--settings=").size());
      if (options.settings_path.empty()) {
        options.error = "--settings needs a file.";
        return options;
      }
    } else {
      options.error = "Unknown option '" + arg + "'.";
      return options;
    }
  }
  return options;
}

std::string gui_usage_text() {
  return "Usage: stbupgrade-gui [options]\n"
         "Flashes a satellite set-top box over a serial line.\n"
         "\n"
         "Options:\n"
         "  -h, --help        Shows this help.\n"
         "  -v, --version     Shows the program's version.\n"
         "  --demo            Walks through the wizard against a virtual box with a sample firmware.\n"
         "  --settings FILE   Settings file to use instead of Upgrade.ini beside the program\n"
         "                    or in " + PerUserFolderText() + ".\n";
}

// A refused argument outranks --help, and --help outranks --version. So "--help --bogus" prints
// the error and the usage on stderr and yields 2, while "--version --help" prints the help and
// yields 0.
std::optional<int> answer_before_toolkit(const GuiOptions& gui) {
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
  return std::nullopt;
}

UpgradeAppOptions upgrade_app_options(const GuiOptions& gui) {
  UpgradeAppOptions options;
  options.demo = gui.demo;
  options.demo_script = gui.demo_script;
  options.demo_pictures = gui.demo_pictures;
  options.settings_path = gui.settings_path;
  return options;
}

// Returns what start returns; an exception becomes a line on stderr and EXIT_FAILURE. The second
// handler takes thrown values that are not std::exception and so carry no text.
int run_guarded(const std::function<int()>& start) {
  try {
    return start();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "stbupgrade-gui: unexpected error: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "stbupgrade-gui: unexpected error.\n");
  }
  return EXIT_FAILURE;
}
