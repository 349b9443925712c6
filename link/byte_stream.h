#pragma once
// The five abilities the protocol needs from a serial line. The real port,
// scripted test peers and the in-process virtual box all offer them.
#include <cstdint>

class Clock;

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
  // Waits, up to `timeout_ms`, for `missing` more bytes than are waiting now.
  // It may return earlier, even with nothing new: callers look again. A line
  // without a descriptor to block on moves `clock` one tick.
  virtual void WaitForMore(int missing, std::uint32_t timeout_ms, Clock& clock);
  // How long the receiving adapter may hold bytes before handing them over
  // (a USB adapter's latency timer); 0 for a native port.
  virtual std::uint32_t AdapterLatencyMs() const { return 0; }
  // The line is gone for good (a port server closed the connection): no
  // byte will come, and waits end at once instead of running out.
  virtual bool Lost() const { return false; }
};

// All or nothing: true when exactly `count` bytes were read within `timeout_ms` on `clock`.
// Between looks it waits on the stream (WaitForMore), never past the
// deadline; on a time-out nothing is taken from the stream. A lost stream
// ends the wait at once.
bool byte_stream_read_wait(ByteStream& stream, Clock& clock, std::uint8_t* buffer, int count,
                           std::uint32_t timeout_ms);
