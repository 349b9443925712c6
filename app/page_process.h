#pragma once
// The third page: the upgrade or dump worker's steps, progress and log, and
// the result.
#include <string>

#include "app/toolkit/property_page.h"

class Session;

class CPageProcess : public tk::PropertyPage {
 public:
  explicit CPageProcess(Session& session);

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
};
