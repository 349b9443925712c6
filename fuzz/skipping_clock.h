#pragma once
// Virtual time for the line targets. Their streams change only when the tool
// reads, writes or purges, so a wait that found too few bytes will find no
// more however long it polls. Each sleep with no traffic since the last one
// doubles the step, so a wait of T ms ends after about log2(T) polls instead
// of T; any traffic resets the step to 1 ms, so loops that count attempts by
// time still see each attempt, with at most twice each wait's time.
#include <cstdint>

#include "fuzz/harness.h"
#include "link/byte_stream.h"
#include "link/clock.h"
#include "link/link.h"

class SkippingClock : public Clock {
 public:
  FUZZ_HARNESS std::uint32_t TickMs() override { return now_; }
  FUZZ_HARNESS void SleepMs(std::uint32_t ms) override {
    now_ += ms * step_;
    if (step_ < kMaxStep) step_ *= 2;
  }
  FUZZ_HARNESS void Traffic() { step_ = 1; }

 private:
  static constexpr std::uint32_t kMaxStep = 1u << 16;
  std::uint32_t now_ = 0;
  std::uint32_t step_ = 1;
};

// Passes everything to the stream and tells the clock of the traffic.
class TrafficWatch : public ByteStream {
 public:
  TrafficWatch(ByteStream& stream, SkippingClock& clock) : stream_(stream), clock_(clock) {}

  FUZZ_HARNESS int BytesWaiting() override { return stream_.BytesWaiting(); }
  FUZZ_HARNESS int Read(std::uint8_t* buffer, int max) override {
    const int n = stream_.Read(buffer, max);
    if (n > 0) clock_.Traffic();
    return n;
  }
  FUZZ_HARNESS int Write(const std::uint8_t* bytes, int count) override {
    clock_.Traffic();
    return stream_.Write(bytes, count);
  }
  FUZZ_HARNESS bool PurgeRx() override {
    clock_.Traffic();
    return stream_.PurgeRx();
  }
  FUZZ_HARNESS bool PurgeTx() override {
    clock_.Traffic();
    return stream_.PurgeTx();
  }
  FUZZ_HARNESS void WaitForMore(int missing, std::uint32_t timeout_ms, Clock& clock) override {
    stream_.WaitForMore(missing, timeout_ms, clock);
  }
  FUZZ_HARNESS std::uint32_t AdapterLatencyMs() const override { return stream_.AdapterLatencyMs(); }

 private:
  ByteStream& stream_;
  SkippingClock& clock_;
};

// A link (Link or BoxLink) on `stream`, on the skipping clock, with the
// traffic watch between them.
template <typename LinkType>
struct FuzzLine {
  FUZZ_HARNESS explicit FuzzLine(ByteStream& stream) : watched(stream, clock) {
    link.SetClock(&clock);
    link.Attach(&watched);
  }
  SkippingClock clock;
  TrafficWatch watched;
  LinkType link;
};
