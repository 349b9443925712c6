#pragma once
// A page of the wizard sheet: a dialog template's controls, found by id, and
// the operations the sheet calls when the page is shown, left or pressed.
#include <QWidget>

#include "app/dialog_units.h"
#include "app/toolkit_message.h"

namespace tk {

class WizardSheet;

// Results of OnWizardNext and OnWizardBack.
constexpr int kWizardDefault = 0;  // go on to the next or previous page
constexpr int kWizardStay = -1;    // stay on this page

class PropertyPage : public QWidget {
 public:
  PropertyPage(int template_id, WizardSheet* sheet);

  int TemplateId() const { return template_id_; }
  WizardSheet* GetParentSheet() const { return sheet_; }
  // The page's own control with this id, or nullptr.
  QWidget* GetDlgItem(int id) const;
  template <class Control>
  Control* Item(int id) const {
    return dynamic_cast<Control*>(GetDlgItem(id));
  }

  // Once, the first time the page is shown.
  virtual bool OnInitDialog() { return true; }
  // Each time the page becomes the active page.
  virtual bool OnSetActive() { return true; }
  virtual int OnWizardNext() { return kWizardDefault; }
  virtual int OnWizardBack() { return kWizardDefault; }
  // The Cancel button: false keeps the wizard open, true lets OnCancel and
  // the sheet's own cancel follow.
  virtual bool OnQueryCancel() { return true; }
  virtual void OnCancel() {}
  // Sees the page's messages and its controls' key presses first; true
  // consumes the message.
  virtual bool PreTranslateMessage(const Message& message);

  // Thread-safe.
  void PostMessage(Message message);
  bool initialised() const { return initialised_; }
  void MarkInitialised() { initialised_ = true; }

 protected:
  const DialogUnits& Dlu() const { return units_; }
  // Gives a control its id and its place in dialog units.
  void Place(QWidget* control, int id, int x, int y, int width, int height);
  bool event(QEvent* event) override;

 private:
  int template_id_;
  WizardSheet* sheet_;
  DialogUnits units_;
  bool initialised_ = false;
};

// The object name that stands for a control id.
QString ControlName(int id);

}  // namespace tk
