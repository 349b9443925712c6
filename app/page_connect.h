#pragma once
// The first page: serial line settings, the Connect button and the connect
// worker's progress.
#include <vector>

#include "app/port_choices.h"
#include "app/property_page.h"

class QComboBox;
class QLabel;
class LogView;
class Session;

class CPageConnect : public tk::PropertyPage {
 public:
  CPageConnect(tk::WizardSheet* sheet, Session& session);

  bool OnInitDialog() override;
  bool OnSetActive() override;
  int OnWizardNext() override;
  void OnCancel() override;
  bool PreTranslateMessage(const tk::Message& message) override;

  // A line of guidance below the picture (the demo says where its files are).
  void SetNote(const QString& text);

  // Parity list index to the port's parity code.
  static int ParityCodeOfIndex(int index);
  static int ParityIndexOfCode(int code);

 private:
  void FillPortList();
  int LongestItemWidth() const;
  void StoreLineSettings();

  Session& session_;
  QComboBox* ports_;
  QComboBox* bauds_;
  QComboBox* parities_;
  QComboBox* operations_;
  QLabel* status_;
  LogView* log_;
  QLabel* note_;
  std::vector<PortItem> port_items_;
};
