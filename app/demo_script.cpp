/*
 * Drives the wizard from a repeating timer, as a state machine whose step_ says which page is
 * awaited. Each tick reads the active page and the Next button, and returns until both show that
 * the page is ready; then it writes down what the page says, moves step_ on and presses the
 * button. Dialogs and message boxes never wait for a user, because scripted answers installed by
 * the constructor reply to them and log their text. Those answers and the timer both call back
 * into this object, so the destructor disarms them.
 */
#include "app/demo_script.h"

#include "app/resource_ids.h"
#include "app/toolkit/app_dialogs.h"
#include "app/upgrade_sheet.h"

namespace {

constexpr int kConnectPage = 0;
constexpr int kSelectPage = 1;
constexpr int kProcessPage = 2;
// How often the wizard is looked at: the run's steps take seconds.
constexpr int kTickMs = 100;
constexpr char kFinish[] = "Finish";

}  // namespace

DemoScript::DemoScript(CUpgradeSheet& sheet, std::string firmware_path, const std::string& output_path,
                       std::string pictures_folder)
    : sheet_(sheet),
      firmware_path_(std::move(firmware_path)),
      pictures_folder_(std::move(pictures_folder)),
      output_(std::fopen(output_path.c_str(), "w")) {
  // Without an output file neither answers nor timer are installed, and ok() reports the failure.
  if (output_ == nullptr) return;
  tk::ScriptedAnswers answers;
  // A request to open gets the demo's firmware, a request to save an empty path.
  answers.file = [this](const tk::FileRequest& request) { return request.save ? std::string() : firmware_path_; };
  // No question is part of the demo's path: whatever asks is refused.
  answers.question = [this](const std::string& text) {
    Write("question", text);
    return false;
  };
  answers.message = [this](const std::string& text) { Write("message", text); };
  tk::SetScriptedAnswers(std::move(answers));
  // The callback holds its own share of the flag, so it can still read it after this object is
  // gone; a false flag skips Tick and ends the timer.
  tk::RepeatEvery(kTickMs, [this, alive = alive_] { return *alive && Tick(); });
}

DemoScript::~DemoScript() {
  *alive_ = false;
  // The installed answers capture this object, so they must go before it does.
  tk::SetScriptedAnswers({});
  if (output_ != nullptr) std::fclose(output_);
}

void DemoScript::Write(const std::string& label, const std::string& text) {
  if (output_ == nullptr) return;
  std::string line = text;
  for (char& c : line) {
    // Keeps one record to a line: "a\r\nb" is written as "a  b", with a blank for each of the two
    // characters.
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::fprintf(output_, "%s: %s\n", label.c_str(), line.c_str());
  // Flushed line by line, so the record survives up to the last step even if the program ends
  // abruptly.
  std::fflush(output_);
}

void DemoScript::SavePicture(const char* name) {
  if (pictures_folder_.empty()) return;
  const std::string saved = tk::SaveWindowPicture(sheet_, pictures_folder_ + "/" + name);
  Write("picture", saved.empty() ? std::string("not saved: ") + name : saved);
}

// "fits" or "does not fit", then the window's size and place in the room.
void DemoScript::WritePlacement() {
  const tk::ScreenPlacement placement = tk::PlacementOf(sheet_);
  // Left 10, top 20, right 650, bottom 500 gives "640 x 480 at 10,20".
  const auto size = [](const tk::Rect& r) {
    return std::to_string(r.right - r.left) + " x " + std::to_string(r.bottom - r.top) + " at " +
           std::to_string(r.left) + "," + std::to_string(r.top);
  };
  Write("screen", std::string(placement.Fits() ? "fits" : "does not fit") + " (" + size(placement.window) + " in " +
                      size(placement.room) + ")");
}

// Returning true asks for another tick, false stops the timer.
bool DemoScript::Tick() {
  if (sheet_.Ended()) return false;
  const int page = sheet_.GetActiveIndex();
  const bool next_enabled = sheet_.Dlg().IsEnabled(res::kIdNext);
  switch (step_) {
    case Step::kConnect:
      if (page != kConnectPage || !next_enabled) return true;
      WritePlacement();
      SavePicture("connect");
      Write("press", sheet_.Dlg().Text(res::kIdNext));
      // Set before the press, so a tick that ran during it would already look for the outcome. The
      // press changes the label to "Cancel", which is why "Connect" showing again means the
      // attempt is over.
      step_ = Step::kConnecting;
      sheet_.PressButton(res::kIdNext);
      return true;
    case Step::kConnecting:
      // A failed connect leaves the Connect page showing with Connect pressable again.
      if (page == kConnectPage && next_enabled && sheet_.Dlg().Text(res::kIdNext) == "Connect") {
        Write("failed", "the connect did not reach the Select page");
        step_ = Step::kDone;
        sheet_.PostMessage(tk::MakeMessage(tk::kWmClose));
        return false;
      }
      if (page != kSelectPage) return true;
      Write("title", sheet_.Title());
      sheet_.select_page().SelectRow(0);
      // Stands in for the user's double-click on the first row; the file request it raises is
      // answered with the firmware path.
      sheet_.select_page().OnDblclkChunkList();
      step_ = Step::kChoose;
      return true;
    case Step::kChoose: {
      tk::Window& select = sheet_.select_page().Dlg();
      if (page != kSelectPage || !select.IsShown(res::kIdcPlan) || !next_enabled) return true;
      Write("file", select.Text(res::kIdcChosenFile));
      Write("plan", select.Text(res::kIdcPlan));
      SavePicture("select");
      step_ = Step::kUpgrading;
      sheet_.PressButton(res::kIdNext);
      return true;
    }
    case Step::kUpgrading: {
      // The Process page counts as finished only when Next has become an enabled "Finish"; until
      // then the upgrade is left to run.
      if (page != kProcessPage || sheet_.Dlg().Text(res::kIdNext) != kFinish || !next_enabled) return true;
      tk::Window& process = sheet_.process_page().Dlg();
      Write("heading", process.Text(res::kIdcOperationLine));
      Write("result", process.Text(res::kIdcResult));
      SavePicture("process");
      step_ = Step::kDone;
      sheet_.PressButton(res::kIdNext);
      return false;
    }
    case Step::kDone:
      return false;
  }
  return false;
}
