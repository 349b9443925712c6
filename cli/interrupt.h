#pragma once
// Ctrl-C and SIGTERM (on Windows: Ctrl-C and Ctrl-Break at the console) only
// raise a flag; the main thread polls it and decides what a stop request
// means at that moment (cancel, or refuse while burning).

// Installs the handlers for SIGINT and SIGTERM (on Windows the console's
// control handler). Blocking reads on the main thread are interrupted rather
// than restarted, so a prompt notices them.
void install_interrupt_handlers();

// Raises the flag; safe in a signal handler.
void note_interrupt();

// True once per request: reading the flag clears it.
bool take_interrupt();
// True while a request is pending, without clearing it.
bool interrupt_pending();
