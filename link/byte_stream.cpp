#include "link/byte_stream.h"

#include "link/clock.h"

bool byte_stream_read_wait(ByteStream& stream, std::uint8_t* buffer, int count,
                           std::uint32_t timeout_ms) {
  const std::uint32_t start = clock_tick_ms();
  int got = 0;
  while (clock_tick_ms() - start < timeout_ms) {
    if (stream.BytesWaiting() >= count) {
      got = count > 0 ? stream.Read(buffer, count) : 0;
      break;
    }
    clock_sleep_ms(1);
  }
  return got == count;
}
