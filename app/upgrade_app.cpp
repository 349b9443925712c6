#include "app/upgrade_app.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/close_on_signals.h"
#include "app/demo_script.h"
#include "app/demo_setup.h"
#include "app/port_choices.h"
#include "app/shared/session_lifecycle.h"
#include "app/shared/settings.h"
#include "app/toolkit/app_dialogs.h"
#include "app/upgrade_sheet.h"

namespace {

constexpr char kDemoDeviceDescription[] = "Virtual box";

// The settings' values the session could not use, one per line; also on
// standard error for whoever started the wizard from a terminal.
std::string SettingsNotes(const SettingsReport& report) {
  std::string lines;
  for (const SettingsNote& note : report.notes) {
    std::fprintf(stderr, "%s\n", note.text.c_str());
    if (!lines.empty()) lines += '\n';
    lines += note.text;
  }
  return lines;
}

std::string JoinNotes(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + '\n' + second;
}

}  // namespace

int CUpgradeApp::InitInstance() {
  DemoSetup demo;
  if (options_.demo) {
    std::string error;
    if (!demo.Start(session_, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      tk::AppMessageBox(error);
      return EXIT_FAILURE;
    }
    // The demo keeps its own settings, so its virtual port never reaches the user's file.
    if (options_.settings_path.empty()) options_.settings_path = demo.SettingsPath();
  }
  if (!options_.settings_path.empty()) settings_set_path(options_.settings_path);

  start_session(session_);
  const SettingsReport& settings = settings_report();
  if (!settings.error.empty()) {
    // A folder or FIFO named as the settings file: nothing to start from,
    // and nothing may be saved over it.
    std::fprintf(stderr, "%s\n", settings.error.c_str());
    tk::AppMessageBox(settings.error);
    end_session(session_, SettingsOnClose::kLeave);
    return EXIT_FAILURE;
  }
  std::string note = SettingsNotes(settings);
  if (options_.demo) {
    port_items_add_device({demo.DevicePath(), kDemoDeviceDescription, {}, {}, {}, std::nullopt});
    session_.line.device = demo.DevicePath();
    tk::SetFileDialogFolder(demo.Folder());
    std::printf("%s\n", demo.Note().c_str());
    std::fflush(stdout);
  }

  // Every way out removes the demo's folder, also one past a worker that
  // does not end.
  const auto leave_now = [&demo] {
    demo.RemoveFolder();
    std::_Exit(EXIT_SUCCESS);
  };
  CUpgradeSheet::SetProcessExit(leave_now);

  CUpgradeSheet sheet(session_);
  if (options_.demo) note = JoinNotes(demo.Note(), note);
  sheet.connect_page().SetNote(note);
  sheet.BecomeMainWindow();
  const CloseOnSignals close_on_signals(sheet);
  std::unique_ptr<DemoScript> script;
  if (options_.demo && !options_.demo_script.empty()) {
    script = std::make_unique<DemoScript>(sheet, demo.FirmwarePath(), options_.demo_script, options_.demo_pictures);
    if (!script->ok()) {
      std::fprintf(stderr, "Cannot write %s.\n", options_.demo_script.c_str());
      end_session(session_, SettingsOnClose::kLeave);
      CUpgradeSheet::SetProcessExit(nullptr);
      return EXIT_FAILURE;
    }
  }
  sheet.DoModal();

  // Exit on the Process page cancelled the run it left: the worker gets the
  // close's wait to end, so that the port is put back as it was. One that
  // does not end goes with the process (a worker is never killed).
  if (!session_.WaitForWorker(kCloseWaitMs)) leave_now();
  CUpgradeSheet::SetProcessExit(nullptr);
  return EXIT_SUCCESS;
}
