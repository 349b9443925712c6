#include "link/clock.h"

#include <chrono>
#include <thread>

namespace {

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
};

SystemClock system_clock;
std::atomic<Clock*> current_clock{&system_clock};

}  // namespace

void clock_install(Clock* clock) { current_clock = clock ? clock : &system_clock; }
std::uint32_t clock_tick_ms() { return current_clock.load()->TickMs(); }
void clock_sleep_ms(std::uint32_t ms) { current_clock.load()->SleepMs(ms); }
