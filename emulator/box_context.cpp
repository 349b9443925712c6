/*
 * Models the timing, faults and burn progress of an emulated box on a nanosecond time that callers
 * pass in. A reply enters through BoxContext, where the dice may drop or damage bytes, and is
 * queued in OutputLine, which works out from each run's first due time what the tool can take by a
 * given moment. BurnSchedule hands out its events in the same way, when polled. Nothing here waits
 * or reads a clock, so the same seed and calls give the same faults.
 */
#include "emulator/box_context.h"

#include <algorithm>

#include "protocol/command_support.h"

namespace emu::detail {

FaultDice::FaultDice(const FaultOptions& options, std::uint32_t& counter)
    : options_(options), counter_(counter), state_(options.seed) {}

std::uint64_t FaultDice::Next() {
  // splitmix64: small, fast, and the same sequence on every platform.
  state_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The tests that need no draw come first, so a fault that is off or out of scope uses up no number
// of the seeded sequence; reordering them would move later faults. A max_faults of 0 means no
// limit.
bool FaultDice::Strike(double rate, Phase phase) {
  if (rate <= 0) return false;
  if ((options_.scope & static_cast<std::uint32_t>(phase)) == 0) return false;
  if (options_.max_faults != 0 && counter_ >= options_.max_faults) return false;
  // The top 53 bits scaled by 2^-53 give a double in [0, 1), so a rate of 1 strikes on every draw.
  const double draw = static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
  if (draw >= rate) return false;
  ++counter_;
  return true;
}

std::uint32_t FaultDice::Below(std::uint32_t bound) { return static_cast<std::uint32_t>(Next() % bound); }

void OutputLine::Send(Bytes bytes, Nanos earliest) {
  if (bytes.empty()) return;
  Run run;
  // free_at_ is when the last queued byte falls due. With a byte time of 10, free_at_ 100 and
  // earliest 50, three bytes fall due at 110, 120 and 130.
  run.first_due = std::max(earliest, free_at_) + byte_time_;
  free_at_ = run.first_due + (bytes.size() - 1) * byte_time_;
  run.bytes = std::move(bytes);
  runs_.push_back(std::move(run));
}

std::size_t OutputLine::DueIn(const Run& run, Nanos now) const {
  if (now < run.first_due) return 0;
  const std::size_t count = run.bytes.size();
  // The first byte is due at first_due itself, hence the + 1: with first_due 110 and a byte time
  // of 10, two bytes are due at 125. A byte time of 0 must not reach the division.
  const std::size_t due =
      byte_time_ == 0 ? count : static_cast<std::size_t>(std::min<Nanos>(count, (now - run.first_due) / byte_time_ + 1));
  return due > run.taken ? due - run.taken : 0;
}

std::size_t OutputLine::Available(Nanos now) const {
  if (behind_adapter()) return ReleasedBy(now);
  std::size_t total = 0;
  for (const Run& run : runs_) {
    const std::size_t due = DueIn(run, now);
    total += due;
    if (run.taken + due < run.bytes.size()) break;  // later runs fall due later still
  }
  return total;
}

std::size_t OutputLine::Take(std::uint8_t* out, std::size_t max, Nanos now) {
  if (behind_adapter()) {
    // released_ remembers bytes handed over but not yet taken; without it the rest of a half-read
    // packet would be regrouped as a new one and held back again.
    released_ = ReleasedBy(now);
    const std::size_t taken = TakeFront(out, std::min(max, released_));
    released_ -= taken;
    return taken;
  }
  std::size_t taken = 0;
  while (!runs_.empty() && taken < max) {
    Run& run = runs_.front();
    const std::size_t count = std::min(DueIn(run, now), max - taken);
    if (out != nullptr) std::copy_n(run.bytes.begin() + static_cast<std::ptrdiff_t>(run.taken), count, out + taken);
    run.taken += count;
    taken += count;
    if (run.taken < run.bytes.size()) break;
    runs_.pop_front();
  }
  return taken;
}

void OutputLine::DropDue(Nanos now) { Take(nullptr, static_cast<std::size_t>(-1), now); }

std::optional<Nanos> OutputLine::NextDue() const {
  if (runs_.empty()) return std::nullopt;
  // With released_ above 0 the front byte is already available, so its own due time, which has
  // passed, serves below.
  if (behind_adapter() && released_ == 0) {
    std::size_t end = 0;
    return PacketFlush(0, &end);
  }
  const Run& run = runs_.front();
  return run.first_due + run.taken * byte_time_;
}

Nanos OutputLine::DueAt(std::size_t index) const {
  for (const Run& run : runs_) {
    const std::size_t left = run.bytes.size() - run.taken;
    if (index < left) return run.first_due + (run.taken + index) * byte_time_;
    index -= left;
  }
  return 0;  // not reached: callers stay below Untaken()
}

std::size_t OutputLine::Untaken() const {
  std::size_t count = 0;
  for (const Run& run : runs_) count += run.bytes.size() - run.taken;
  return count;
}

// Needs `first` below Untaken(). With 4-byte packets, bytes due at 0, 100, 200 and 300 and a
// latency of 250, the packet goes at 250 with three bytes; a latency of 400 lets it fill and go at
// 300.
Nanos OutputLine::PacketFlush(std::size_t first, std::size_t* end) const {
  const std::size_t total = Untaken();
  const Nanos timer_end = DueAt(first) + latency_;
  std::size_t last = first;
  while (last < total && last - first < packet_bytes_ && DueAt(last) <= timer_end) ++last;
  *end = last;
  // A full packet goes with its last byte; anything less when the timer runs out.
  return last - first == packet_bytes_ ? DueAt(last - 1) : timer_end;
}

std::size_t OutputLine::ReleasedBy(Nanos now) const {
  const std::size_t total = Untaken();
  std::size_t released = released_;
  // A packet holds at least its first byte, so `released` grows on each pass and the loop ends.
  while (released < total) {
    std::size_t end = released;
    if (PacketFlush(released, &end) > now) break;
    released = end;
  }
  return released;
}

std::size_t OutputLine::TakeFront(std::uint8_t* out, std::size_t count) {
  std::size_t taken = 0;
  while (!runs_.empty() && taken < count) {
    Run& run = runs_.front();
    const std::size_t n = std::min(run.bytes.size() - run.taken, count - taken);
    if (out != nullptr) std::copy_n(run.bytes.begin() + static_cast<std::ptrdiff_t>(run.taken), n, out + taken);
    run.taken += n;
    taken += n;
    if (run.taken == run.bytes.size()) runs_.pop_front();
  }
  return taken;
}

void BurnSchedule::Start(std::uint32_t burnt_bytes, std::uint32_t report_kib, Nanos interval, Nanos start) {
  active_ = true;
  total_kib_ = (burnt_bytes + kBurnReportUnit - 1) / kBurnReportUnit;
  // A step of 0 would keep Poll from ever reaching the total.
  step_kib_ = std::max<std::uint32_t>(report_kib, 1);
  done_kib_ = 0;
  interval_ = interval;
  next_at_ = start + interval;
}

std::optional<Nanos> BurnSchedule::NextDue() const {
  if (!active_) return std::nullopt;
  return next_at_;
}

// Gives at most one event per call, stamped with its scheduled time and not with `now`, so a late
// caller repeats the call to catch up. A total of 10 with a step of 4 reports 4, 8 and 10; the
// finishing event follows one interval later.
std::optional<BurnSchedule::Event> BurnSchedule::Poll(Nanos now) {
  if (!active_ || now < next_at_) return std::nullopt;
  Event event;
  event.at = next_at_;
  next_at_ += interval_;
  if (done_kib_ < total_kib_) {
    done_kib_ = std::min(done_kib_ + step_kib_, total_kib_);
    event.kib = done_kib_;
    return event;
  }
  active_ = false;
  event.finished = true;
  event.kib = total_kib_;
  return event;
}

namespace {

Nanos byte_time_of(const BoxOptions& options) {
  if (options.line_baud == 0) return 0;
  // Multiplies before dividing to keep precision: 10 bits at 115200 baud give 86805 ns.
  return Nanos{options.bits_per_byte} * 1000000000ull / options.line_baud;
}

}  // namespace

// Members are built in the order they are declared: options and stats must precede dice, which
// keeps references into them, and the rest read options because box_options has been moved from.
BoxContext::BoxContext(BoxOptions box_options)
    : options(std::move(box_options)),
      byte_time(byte_time_of(options)),
      reply_delay(Nanos{options.faults.reply_delay_ms} * kNanosPerMs),
      dice(options.faults, stats.faults_injected),
      out(byte_time, options.usb_packet_bytes, Nanos{options.usb_latency_ms} * kNanosPerMs),
      flash(options.flash, options.flash_size, options.faults.weak_flash_byte) {}

void BoxContext::Send(Bytes bytes, Nanos at, Phase phase) {
  if (options.faults.silent || stats.fell_silent) return;
  const FaultOptions& faults = options.faults;
  if ((faults.fall_silent_in & static_cast<std::uint32_t>(phase)) != 0) {
    // The freeze may strike in the middle of a reply: its start still goes out.
    const std::uint64_t left = faults.fall_silent_after_bytes - std::min(faults.fall_silent_after_bytes, bytes_before_freeze_);
    // With a limit of 5 and 3 bytes counted before, `left` is 2: a 4-byte reply is cut to 2 and
    // silence begins after it.
    if (bytes.size() >= left) {
      bytes.resize(static_cast<std::size_t>(left));
      stats.fell_silent = true;
    }
    bytes_before_freeze_ += bytes.size();
  }
  Bytes sent;
  sent.reserve(bytes.size());
  for (std::uint8_t byte : bytes) {
    if (dice.Strike(faults.drop_byte_rate, phase)) continue;
    // Flipping exactly one bit makes sure that a corrupted byte differs from the original.
    if (dice.Strike(faults.corrupt_byte_rate, phase)) byte ^= static_cast<std::uint8_t>(1u << dice.Below(8));
    sent.push_back(byte);
  }
  out.Send(std::move(sent), at);
}

void BoxContext::LogCommand(const std::string& text) {
  ++stats.commands;
  std::string shown = text;
  while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n')) shown.pop_back();
  stats.command_log.push_back(shown);
  const std::string& freeze = options.faults.freeze_on_command;
  // Matches the start of the command; an empty setting would match every command, hence the first
  // test. Bytes already queued in `out` stay there.
  if (!freeze.empty() && shown.rfind(freeze, 0) == 0) stats.fell_silent = true;
}

}  // namespace emu::detail
