#pragma once
// The demo walked without a user, for tests of the built program (the hidden
// option --demo-script FILE): every dialog is answered, the wizard's buttons
// are pressed as each page becomes ready (Connect, the demo's file on the
// first row, Next once the plan shows, Finish), and what the pages and
// message boxes said is written to FILE line by line, first whether the
// window fits its screen. Toolkit-free: it reaches the wizard as a user
// would, through the toolkit.
#include <cstdio>
#include <memory>
#include <string>

class CUpgradeSheet;

class DemoScript {
 public:
  // Starts at once; `firmware_path` is the file chosen for the first row.
  // With a `pictures_folder`, each page's picture is saved there (connect,
  // select with the plan, process with the result) before its button is pressed.
  DemoScript(CUpgradeSheet& sheet, std::string firmware_path, const std::string& output_path,
             std::string pictures_folder = {});
  ~DemoScript();
  DemoScript(const DemoScript&) = delete;
  DemoScript& operator=(const DemoScript&) = delete;

  bool ok() const { return output_ != nullptr; }

 private:
  enum class Step { kConnect, kConnecting, kChoose, kUpgrading, kDone };
  // One look at the wizard; false once the run is over.
  bool Tick();
  void Write(const std::string& label, const std::string& text);
  void SavePicture(const char* name);
  void WritePlacement();

  CUpgradeSheet& sheet_;
  std::string firmware_path_;
  std::string pictures_folder_;
  std::FILE* output_ = nullptr;
  Step step_ = Step::kConnect;
  // False once this object is gone: the timer may outlive it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
