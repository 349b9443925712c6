#pragma once
// The wizard: Connect, Select and Process pages, the title with the box's
// protocol version, the footer, message routing and the close handling.
#include <cstdint>
#include <functional>

#include "app/backup_first.h"
#include "app/page_connect.h"
#include "app/page_process.h"
#include "app/page_select.h"
#include "app/toolkit/wizard_sheet.h"

class Session;

class CUpgradeSheet : public tk::WizardSheet {
 public:
  // The pages and the sheet work on `session`, which outlives the sheet.
  explicit CUpgradeSheet(Session& session);
  ~CUpgradeSheet() override;

  // Becomes the window the session's worker reports to: its events arrive
  // as the wizard's messages.
  void BecomeMainWindow();
  Session& session() { return session_; }

  virtual void AddPages();
  void ShowVersionTitle(std::uint32_t version);
  static std::string VersionTitle(std::uint32_t version);

  CPageConnect& connect_page() { return connect_page_; }
  CPageSelect& select_page() { return select_page_; }
  CPageProcess& process_page() { return process_page_; }

  // Called when the worker outlives the close's wait: the process must end
  // (a worker is never killed). Replaceable (the demo removes its folder
  // first, tests fail); an empty one restores the plain end.
  using ProcessExit = std::function<void()>;
  static void SetProcessExit(ProcessExit exit);

 protected:
  bool OnInitDialog() override;
  bool PreTranslateMessage(const tk::Message& message) override;
  void OnClose() override;

 private:
  void CreateFooter();

  Session& session_;
  BackupFirst backup_;
  CPageConnect connect_page_;
  CPageSelect select_page_;
  CPageProcess process_page_;
  // From WM_BURN_BEGIN to WM_TASK_DONE: the worker posts the first just
  // before it calls itself Burning, and no close may slip in between.
  bool burn_announced_ = false;
};
