// stbupgrade-gui.exe: the three-page wizard that flashes a set-top box over a
// serial line, on comctl32's property sheet. A program of the Windows
// subsystem with wide arguments (-mwindows -municode).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <optional>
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
  if (const std::optional<int> answered = answer_before_toolkit(gui)) return *answered;
  return CUpgradeApp(upgrade_app_options(gui)).InitInstance();
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  return run_guarded([&] { return run(argc, argv); });
}
