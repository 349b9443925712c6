#pragma once
// The third page: the upgrade or dump worker's steps, progress and log, and
// the result.
#include <chrono>
#include <string>

#include "app/toolkit/property_page.h"

class Session;
struct BackupFirst;

class CPageProcess : public tk::PropertyPage {
 public:
  CPageProcess(Session& session, BackupFirst& backup);

  bool OnInitDialog() override { return true; }
  bool OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  bool OnQueryCancel() override;
  void OnCancel() override {}
  bool PreTranslateMessage(const tk::Message& message) override;

 private:
  void OnTaskDone(const tk::Message& done);
  // What the Connect page says after a cancelled run: what became of the box.
  std::string CancelledNote(const tk::Message& done) const;

  // The end of a backup run: the upgrade starts only after a backup that succeeded.
  void OnBackupDone(const tk::Message& done);

  Session& session_;
  BackupFirst& backup_;
  std::chrono::steady_clock::time_point started_;
};
