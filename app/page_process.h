#pragma once
// The third page: the upgrade or dump worker's steps, progress and log, and
// the result.
#include <string>

#include "app/property_page.h"

class QLabel;
class QProgressBar;
class LogView;
class Session;

class CPageProcess : public tk::PropertyPage {
 public:
  CPageProcess(tk::WizardSheet* sheet, Session& session);

  bool OnInitDialog() override { return true; }
  bool OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  bool OnQueryCancel() override;
  void OnCancel() override {}
  bool PreTranslateMessage(const tk::Message& message) override;

 private:
  void OnTaskDone(bool failed, bool cancelled, const std::string& detail);

  Session& session_;
  QLabel* status_;
  QProgressBar* progress_;
  QLabel* percent_;
  LogView* log_;
};
