#pragma once
// The first page: serial line settings, the Connect button and the connect
// worker's progress.
#include <string>
#include <vector>

#include "app/port_choices.h"
#include "app/toolkit/property_page.h"

class Session;

class CPageConnect : public tk::PropertyPage {
 public:
  explicit CPageConnect(Session& session);

  bool OnInitDialog() override;
  bool OnSetActive() override;
  int OnWizardNext() override;
  void OnCancel() override;
  bool PreTranslateMessage(const tk::Message& message) override;

  // A line of guidance below the picture (the demo says where its files are).
  void SetNote(const std::string& text);

  // Parity list index to the port's parity code.
  static int ParityCodeOfIndex(int index);
  static int ParityIndexOfCode(int code);

 private:
  void FillPortList();
  void StoreLineSettings();

  Session& session_;
  std::string note_;
  std::vector<PortItem> port_items_;
};
