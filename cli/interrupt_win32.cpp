#include <windows.h>

#include "cli/interrupt.h"

namespace {

// Runs on a thread of its own that Windows starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      note_interrupt();
      return TRUE;  // handled: the main thread decides what the request means
    default:
      // Closing the window or logging off ends the process whatever we do;
      // the flag still lets a cancellable step begin to wind down.
      note_interrupt();
      return FALSE;
  }
}

}  // namespace

void install_interrupt_handlers() { SetConsoleCtrlHandler(on_console_event, TRUE); }
