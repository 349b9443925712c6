#pragma once
// Ctrl-C and SIGTERM only raise a flag; the main thread polls it and decides
// what a stop request means at that moment (cancel, or refuse while burning).

// Installs the handlers for SIGINT and SIGTERM. Blocking reads on the main
// thread are interrupted rather than restarted, so a prompt notices them.
void install_interrupt_handlers();

// True once per request: reading the flag clears it.
bool take_interrupt();
// True while a request is pending, without clearing it.
bool interrupt_pending();
