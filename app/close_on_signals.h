#pragma once
// Ctrl-C in the terminal that started the wizard, or the TERM a desktop
// session sends when it ends: the wizard closes through its close handling
// (refused while the box burns), so the settings are saved and the demo's
// folder goes, as on any other way out. Where the platform has no such
// signals (Windows: the wizard has no console) this does nothing.
#include <memory>

namespace tk {
class WizardSheet;
}  // namespace tk

class CloseOnSignals {
 public:
  // Catches the signals for as long as this object lives.
  explicit CloseOnSignals(tk::WizardSheet& sheet);
  ~CloseOnSignals();
  CloseOnSignals(const CloseOnSignals&) = delete;
  CloseOnSignals& operator=(const CloseOnSignals&) = delete;

 private:
  struct Caught;
  std::unique_ptr<Caught> caught_;
};
