#include "link/byte_stream.h"

#include "link/clock.h"

void ByteStream::WaitForMore(int /*missing*/, std::uint32_t timeout_ms) {
  if (timeout_ms > 0) clock_sleep_ms(1);
}

bool byte_stream_read_wait(ByteStream& stream, std::uint8_t* buffer, int count,
                           std::uint32_t timeout_ms) {
  const std::uint32_t start = clock_tick_ms();
  int got = 0;
  for (;;) {
    const std::uint32_t elapsed = clock_tick_ms() - start;
    if (elapsed >= timeout_ms) break;
    const int waiting = stream.BytesWaiting();
    if (waiting >= count) {
      got = count > 0 ? stream.Read(buffer, count) : 0;
      break;
    }
    stream.WaitForMore(count - waiting, timeout_ms - elapsed);
  }
  return got == count;
}
