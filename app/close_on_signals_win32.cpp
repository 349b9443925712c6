#include "app/close_on_signals.h"

// A program of the Windows subsystem has no console whose Ctrl-C could be
// caught; the sheet's own window takes every close.
struct CloseOnSignals::Caught {};

CloseOnSignals::CloseOnSignals(tk::WizardSheet&) {}

CloseOnSignals::~CloseOnSignals() = default;
