// stbupgrade-gui.exe: the three-page wizard that flashes a set-top box over a
// serial line, on comctl32's property sheet. A program of the Windows
// subsystem with wide arguments (-mwindows -municode).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/gui_options.h"
#include "app/shared/program_version.h"
#include "app/toolkit/win32/win32_windows.h"
#include "app/upgrade_app.h"

namespace {

// Started from a console, --help and --version answer there; started from
// Explorer or with its output redirected, nothing changes.
void UseParentConsole() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  FILE* stream = nullptr;
  freopen_s(&stream, "CONOUT$", "w", stdout);
  freopen_s(&stream, "CONOUT$", "w", stderr);
}

int run(int argc, wchar_t* argv[]) {
  UseParentConsole();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(tkwin::Narrow(argv[i]));
  const GuiOptions gui = parse_gui_options(args);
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
  UpgradeAppOptions options;
  options.demo = gui.demo;
  options.demo_script = gui.demo_script;
  options.demo_pictures = gui.demo_pictures;
  options.settings_path = gui.settings_path;
  return CUpgradeApp(options).InitInstance();
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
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
