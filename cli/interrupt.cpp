/*
 * One atomic flag carries the stop requests: raised twice before it is taken, it still counts
 * once.
 */
#include "cli/interrupt.h"

#include <atomic>

namespace {

std::atomic<int> interrupt_flag{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

}  // namespace

void note_interrupt() { interrupt_flag.store(1); }

bool take_interrupt() { return interrupt_flag.exchange(0) != 0; }

bool interrupt_pending() { return interrupt_flag.load() != 0; }
