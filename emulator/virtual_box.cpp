/*
 * Wraps one protocol side, its context and its clock into the virtual box that callers feed and
 * drain. The protocol version picks the packet or the raw side once, at construction. Received
 * bytes are spaced out by their wire time and passed to the side, whose replies wait in ctx.out
 * until they are due and taken. The caller supplies all time, either as wrapping millisecond ticks
 * or directly in nanoseconds.
 */
#include "emulator/virtual_box.h"

#include <algorithm>
#include <cstdint>

#include "emulator/box_context.h"
#include "emulator/packet_side.h"
#include "emulator/raw_side.h"
#include "protocol/box_link.h"

namespace emu {
namespace {

using detail::Nanos;

// Maps the wrapping millisecond tick onto the box's 64-bit time. The origin
// lies well above 0 so that a tick a little older than the first one seen
// still maps to a valid time.
class TickBase {
 public:
  Nanos Peek(std::uint32_t now_ms) const {
    if (!started_) return kOrigin;
    // The signed difference survives the wrap: from base 0xFFFFFFF0 to tick 0x10 it is +32 ms, and
    // an older tick gives a negative value.
    const auto delta = static_cast<std::int64_t>(static_cast<std::int32_t>(now_ms - base_ms_));
    const std::int64_t at = static_cast<std::int64_t>(base_ns_) + delta * static_cast<std::int64_t>(detail::kNanosPerMs);
    return at < 0 ? 0 : static_cast<Nanos>(at);
  }
  Nanos Advance(std::uint32_t now_ms) {
    if (!started_) {
      started_ = true;
      base_ms_ = now_ms;
      base_ns_ = kOrigin;
    }
    const Nanos at = Peek(now_ms);
    // The base only moves forward, and both halves move together. This keeps later differences
    // small enough for the signed 32-bit cast.
    if (at > base_ns_) {
      base_ns_ = at;
      base_ms_ = now_ms;
    }
    return at;
  }

 private:
  static constexpr Nanos kOrigin = 1000000 * detail::kNanosPerMs;
  bool started_ = false;
  std::uint32_t base_ms_ = 0;
  Nanos base_ns_ = 0;
};

}  // namespace

struct VirtualBox::Impl {
  explicit Impl(BoxOptions options) : ctx(std::move(options)) {
    if (ctx.options.protocol_version >= kPacketGenerationVersion) {
      side = std::make_unique<detail::PacketSide>(ctx);
    } else {
      side = std::make_unique<detail::RawSide>(ctx);
    }
  }

  void Advance(Nanos now) {
    latest = std::max(latest, now);
    side->OnTime(latest);
  }

  void Receive(const std::uint8_t* bytes, std::size_t count, Nanos now) {
    Advance(now);
    for (std::size_t i = 0; i < count; ++i) {
      // A byte counts as received once its own wire time has passed, after the one before it.
      input_done = std::max(now, input_done) + ctx.byte_time;
      // Events due before the byte must run first, so that their output is queued ahead of any
      // answer to it.
      side->OnTime(input_done);
      side->OnByte(bytes[i], input_done);
      ++ctx.stats.bytes_received;
    }
  }

  std::size_t Take(std::uint8_t* out, std::size_t max, Nanos now) {
    // Running the side first queues timed reports that are due by now, so this call can already
    // return them.
    Advance(now);
    const std::size_t taken = ctx.out.Take(out, max, now);
    ctx.stats.bytes_sent += taken;
    return taken;
  }

  void Drop(Nanos now) {
    Advance(now);
    ctx.out.DropDue(now);
  }

  std::optional<Nanos> NextEvent() const {
    const std::optional<Nanos> output = ctx.out.NextDue();
    const std::optional<Nanos> timed = side->NextTimedEvent();
    if (!output) return timed;
    if (!timed) return output;
    return std::min(*output, *timed);
  }

  // The side keeps a reference to ctx, so ctx must stay declared before it and be destroyed after
  // it.
  detail::BoxContext ctx;
  std::unique_ptr<detail::BoxSide> side;
  Nanos input_done = 0;
  Nanos latest = 0;
  TickBase ticks;
};

VirtualBox::VirtualBox(BoxOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
VirtualBox::~VirtualBox() = default;

// The millisecond operations map the tick onto the box's time and do what
// their nanosecond forms do.
void VirtualBox::Receive(const std::uint8_t* bytes, std::size_t count, std::uint32_t now_ms) {
  ReceiveNs(bytes, count, impl_->ticks.Advance(now_ms));
}

std::size_t VirtualBox::Available(std::uint32_t now_ms) const { return AvailableNs(impl_->ticks.Peek(now_ms)); }

std::size_t VirtualBox::Take(std::uint8_t* out, std::size_t max, std::uint32_t now_ms) {
  return TakeNs(out, max, impl_->ticks.Advance(now_ms));
}

void VirtualBox::Tick(std::uint32_t now_ms) { TickNs(impl_->ticks.Advance(now_ms)); }

void VirtualBox::DropPendingOutput(std::uint32_t now_ms) { DropPendingOutputNs(impl_->ticks.Advance(now_ms)); }

// These times are used as they are, while ticks start at TickBase's own origin, so one box should
// be driven by one form only.
void VirtualBox::ReceiveNs(const std::uint8_t* bytes, std::size_t count, std::uint64_t now_ns) {
  impl_->Receive(bytes, count, now_ns);
}

// Counts queued output without running the side; a timed report appears only after a tick.
std::size_t VirtualBox::AvailableNs(std::uint64_t now_ns) const { return impl_->ctx.out.Available(now_ns); }

std::size_t VirtualBox::TakeNs(std::uint8_t* out, std::size_t max, std::uint64_t now_ns) {
  return impl_->Take(out, max, now_ns);
}

void VirtualBox::TickNs(std::uint64_t now_ns) { impl_->Advance(now_ns); }

void VirtualBox::DropPendingOutputNs(std::uint64_t now_ns) { impl_->Drop(now_ns); }

std::optional<std::uint64_t> VirtualBox::NextEventNs() const { return impl_->NextEvent(); }

std::optional<std::uint32_t> VirtualBox::MsUntilNextEvent(std::uint32_t now_ms) const {
  const std::optional<Nanos> next = impl_->NextEvent();
  if (!next) return std::nullopt;
  const Nanos now = impl_->ticks.Peek(now_ms);
  if (*next <= now) return 0;
  // Rounds up so that the caller does not wake early: 1,200,000 ns gives 2 ms.
  const Nanos ms = (*next - now + detail::kNanosPerMs - 1) / detail::kNanosPerMs;
  return static_cast<std::uint32_t>(std::min<Nanos>(ms, UINT32_MAX));
}

const std::vector<std::uint8_t>& VirtualBox::flash() const { return impl_->ctx.flash.bytes(); }
const BoxStats& VirtualBox::stats() const { return impl_->ctx.stats; }
const BoxOptions& VirtualBox::options() const { return impl_->ctx.options; }

}  // namespace emu
