#include "cli/interrupt.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> interrupt_flag{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void on_stop_signal(int) { interrupt_flag.store(1); }

void install(int signal_number) {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: an interrupted read returns at once
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_interrupt_handlers() {
  install(SIGINT);
  install(SIGTERM);
}

bool take_interrupt() { return interrupt_flag.exchange(0) != 0; }

bool interrupt_pending() { return interrupt_flag.load() != 0; }
