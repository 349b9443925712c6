/*
 * Lets the tool use the virtual box as a byte stream. The calls that count, take or drop output
 * read the clock once and tick the box to that time first, so that work due by then is done before
 * they look at the result.
 */
#include <algorithm>
#include <climits>

#include "emulator/virtual_box.h"
#include "link/clock.h"

namespace emu {

int BoxStream::BytesWaiting() {
  const std::uint32_t now = clock_.TickMs();
  box_.Tick(now);
  return static_cast<int>(std::min<std::size_t>(box_.Available(now), INT_MAX));
}

int BoxStream::Read(std::uint8_t* buffer, int max) {
  if (max <= 0) return 0;
  const std::uint32_t now = clock_.TickMs();
  box_.Tick(now);
  return static_cast<int>(box_.Take(buffer, static_cast<std::size_t>(max), now));
}

int BoxStream::Write(const std::uint8_t* bytes, int count) {
  if (count <= 0) return 0;
  box_.Receive(bytes, static_cast<std::size_t>(count), clock_.TickMs());
  return count;
}

bool BoxStream::PurgeRx() {
  const std::uint32_t now = clock_.TickMs();
  box_.Tick(now);
  box_.DropPendingOutput(now);
  return true;
}

// Sleeps until the box's next event or the timeout, whichever is sooner: an event in 3 ms with a
// timeout of 10 sleeps 3. An event due now still sleeps 1 ms, so a polling caller moves time
// forward.
void BoxStream::WaitForMore(int /*missing*/, std::uint32_t timeout_ms, Clock& clock) {
  if (timeout_ms == 0) return;
  const std::optional<std::uint32_t> until = box_.MsUntilNextEvent(clock.TickMs());
  std::uint32_t step = until ? *until : timeout_ms;
  if (step == 0) step = 1;
  clock.SleepMs(std::min(step, timeout_ms));
}

std::uint32_t BoxStream::AdapterLatencyMs() const {
  const BoxOptions& options = box_.options();
  return options.usb_packet_bytes > 0 ? options.usb_latency_ms : 0;
}

}  // namespace emu
