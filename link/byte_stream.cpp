/*
 * Polls a stream until a whole block is waiting, then takes it in one read; a timeout or lost
 * stream ends the wait.
 */
#include "link/byte_stream.h"

#include "link/clock.h"

void ByteStream::WaitForMore(int /*missing*/, std::uint32_t timeout_ms, Clock& clock) {
  if (timeout_ms > 0) clock.SleepMs(1);
}

bool byte_stream_read_wait(ByteStream& stream, Clock& clock, std::uint8_t* buffer, int count,
                           std::uint32_t timeout_ms) {
  const std::uint32_t start = clock.TickMs();
  int got = 0;
  for (;;) {
    // Unsigned subtraction survives a tick wrap: 0x10 - 0xFFFFFFF0 = 32.
    const std::uint32_t elapsed = clock.TickMs() - start;
    if (elapsed >= timeout_ms) break;
    const int waiting = stream.BytesWaiting();
    if (waiting >= count) {
      got = count > 0 ? stream.Read(buffer, count) : 0;
      break;
    }
    // Tested after the byte count, so a block that already arrived is still read.
    if (stream.Lost()) break;
    stream.WaitForMore(count - waiting, timeout_ms - elapsed, clock);
  }
  return got == count;
}
