#pragma once
// The one seam through which the link and protocol layers read time, so that
// time-outs and retries can be tested in virtual time.
#include <atomic>
#include <cstdint>

class Clock {
 public:
  virtual ~Clock() = default;
  // Millisecond tick; callers only ever use unsigned differences, so wrapping is harmless.
  virtual std::uint32_t TickMs() = 0;
  virtual void SleepMs(std::uint32_t ms) = 0;
  // Shorter sleeps for waits on a fast line; a clock without them rounds up
  // to whole ticks.
  virtual void SleepUs(std::uint32_t us) { SleepMs((us + 999) / 1000); }
  // Blocks until the descriptor has input or `timeout_ms` has passed. The
  // system clock polls the descriptor; any other clock moves one tick, so
  // that virtual time still drives every wait.
  virtual void WaitReadable(int fd, std::uint32_t timeout_ms);
  // The same for a Win32 event handle: the system clock waits until it is
  // signalled; any other clock moves one tick.
  virtual void WaitSignalled(void* event, std::uint32_t timeout_ms);
};

// The real clock (steady time, real sleeps, poll() on descriptors). It holds
// no state; every link uses it unless it is given another clock.
Clock& system_clock();

// A clock whose time moves only when somebody sleeps (or Advance is called).
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(std::uint32_t start_ms = 0) : now_(start_ms) {}
  std::uint32_t TickMs() override { return now_.load(); }
  void SleepMs(std::uint32_t ms) override { now_ += ms; }
  void Advance(std::uint32_t ms) { now_ += ms; }

 private:
  std::atomic<std::uint32_t> now_;
};
