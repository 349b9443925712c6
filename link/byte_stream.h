#pragma once
// The five abilities the protocol needs from a serial line. The real port,
// scripted test peers and the in-process virtual box all offer them.
#include <cstdint>

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Received bytes not yet read.
  virtual int BytesWaiting() = 0;
  // Non-blocking: at most `max` of the bytes that have arrived; 0 when none.
  virtual int Read(std::uint8_t* buffer, int max) = 0;
  // Waits for completion; returns the count written, 0 on failure.
  virtual int Write(const std::uint8_t* bytes, int count) = 0;
  virtual bool PurgeRx() = 0;
  virtual bool PurgeTx() = 0;
};

// All or nothing: true when exactly `count` bytes were read within `timeout_ms`.
// Polls the queue count every millisecond through the clock seam; on a
// time-out nothing is taken from the stream.
bool byte_stream_read_wait(ByteStream& stream, std::uint8_t* buffer, int count,
                           std::uint32_t timeout_ms);
