#include "link/clock.h"

#include <chrono>
#include <cstdint>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace {

// A sleep for the wire time of the bytes still missing is paid at every turn
// of a stop-and-wait exchange; the kernel lets a thread wake up to 50 us late
// by default. Asked once per thread that sleeps so.
void wake_on_time_in_this_thread() {
#if defined(__linux__)
  thread_local const bool asked = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)asked;
#endif
}

// Stateless: every link may share the one instance.
class SystemClock : public Clock {
 public:
  std::uint32_t TickMs() override {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void SleepMs(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  void SleepUs(std::uint32_t us) override {
    wake_on_time_in_this_thread();
    std::this_thread::sleep_for(std::chrono::microseconds(us));
  }
#if defined(_WIN32)
  void WaitSignalled(void* event, std::uint32_t timeout_ms) override {
    // INFINITE would never return; the caller's deadline decides.
    const DWORD timeout = timeout_ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(timeout_ms);
    (void)WaitForSingleObject(static_cast<HANDLE>(event), timeout);
  }
#else
  void WaitReadable(int fd, std::uint32_t timeout_ms) override {
    pollfd descriptor{fd, POLLIN, 0};
    const int timeout = timeout_ms > static_cast<std::uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(timeout_ms);
    // An interrupted or failed poll returns early; the caller's deadline decides.
    (void)::poll(&descriptor, 1, timeout);
  }
#endif
};

}  // namespace

void Clock::WaitReadable(int /*fd*/, std::uint32_t timeout_ms) {
  if (timeout_ms > 0) SleepMs(1);
}

void Clock::WaitSignalled(void* /*event*/, std::uint32_t timeout_ms) {
  if (timeout_ms > 0) SleepMs(1);
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}
